#include "rtl/json.h"

#include <cstdio>

#include "rtl/tstring.h"

namespace rtl {

std::string json_quote(std::string_view utf8) {
    std::string out = "\"";
    for (size_t i = 0; i < utf8.size(); ++i) {
        const char c = utf8[i];
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                    out += escape;
                } else if (static_cast<unsigned char>(c) < 0x80) {
                    out += c;
                } else if (const size_t n = rtl::utf8_sequence_length(utf8, i); n > 0) {
                    out.append(utf8.substr(i, n));
                    // The loop's own increment adds the last byte, so a three-byte sequence at i
                    // moves i to i+3.
                    i += n - 1;
                } else {
                    // A byte that is not UTF-8 (a POSIX name may hold any):
                    // the lone surrogate U+DC80..U+DCFF, as paths carry it.
                    char escape[8];
                    std::snprintf(escape, sizeof escape, "\\udc%02x",
                                  static_cast<unsigned>(static_cast<unsigned char>(c)));
                    out += escape;
                }
        }
    }
    return out + "\"";
}

}  // namespace rtl
