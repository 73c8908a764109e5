/*
 * Converts between UTF-8 bytes and UTF-32 wide text. decode_one accepts only well-formed
 * sequences, each byte it rejects becomes one code unit 0xDC00 plus the byte, and to_utf8 turns
 * that range back into the raw byte, so such bytes survive the round trip.
 */
#include <cstdint>

#include "rtl/tstring.h"

namespace rtl {
namespace {

constexpr wchar_t kEscapeBase = 0xDC00;  // lone low surrogates carry raw bytes

bool is_continuation(unsigned char c) {
    return (c & 0xC0) == 0x80;
}

// Decodes one well-formed UTF-8 sequence at s[i]; returns its length or 0.
size_t decode_one(std::string_view s, size_t i, char32_t& out) {
    const auto b0 = static_cast<unsigned char>(s[i]);
    size_t len;
    char32_t cp;
    char32_t min;
    if (b0 < 0x80) {
        out = b0;
        return 1;
    } else if ((b0 & 0xE0) == 0xC0) {
        len = 2, cp = b0 & 0x1F, min = 0x80;
    } else if ((b0 & 0xF0) == 0xE0) {
        len = 3, cp = b0 & 0x0F, min = 0x800;
    } else if ((b0 & 0xF8) == 0xF0) {
        len = 4, cp = b0 & 0x07, min = 0x10000;
    } else {
        return 0;
    }
    if (i + len > s.size()) return 0;
    for (size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(s[i + k]);
        if (!is_continuation(b)) return 0;
        cp = (cp << 6) | (b & 0x3F);
    }
    // Rejects overlong forms, values past U+10FFFF and surrogates; for example E2 82 AC builds
    // 0x20AC and passes, while C0 80 builds 0, which is below the 0x80 minimum, and is refused.
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
    out = cp;
    return len;
}

void append_utf8(U8String& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

size_t utf8_sequence_length(std::string_view utf8, size_t at) {
    char32_t ignored;
    return decode_one(utf8, at, ignored);
}

WString from_utf8(std::string_view utf8) {
    static_assert(sizeof(wchar_t) == 4, "wide text is UTF-32 on this platform");
    WString out;
    // Each input byte yields at most one code unit, so this is an upper bound.
    out.reserve(utf8.size());
    for (size_t i = 0; i < utf8.size();) {
        char32_t cp;
        const size_t n = decode_one(utf8, i, cp);
        if (n == 0) {
            // Bytes below 0x80 always decode, so only 0x80..0xFF get here and land in
            // U+DC80..U+DCFF, a range decode_one never outputs, which keeps the escapes
            // unambiguous; 0xFF becomes U+DCFF.
            out.push_back(static_cast<wchar_t>(kEscapeBase + static_cast<unsigned char>(utf8[i])));
            ++i;
        } else {
            out.push_back(static_cast<wchar_t>(cp));
            i += n;
        }
    }
    return out;
}

U8String to_utf8(std::wstring_view wide) {
    U8String out;
    out.reserve(wide.size());
    for (wchar_t wc : wide) {
        const auto cp = static_cast<char32_t>(wc);
        if (cp >= 0xDC80 && cp <= 0xDCFF) {
            out.push_back(static_cast<char>(cp - kEscapeBase));
        } else if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            append_utf8(out, 0xFFFD);
        } else {
            append_utf8(out, cp);
        }
    }
    return out;
}

}  // namespace rtl
