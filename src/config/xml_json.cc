// The JSON object form of a tree, for error reports.
#include <cstdio>

#include "src/config/xml_node.h"

namespace backup {
namespace {

void append_json_string(std::string& out, const rtl::WString& text) {
    out += '"';
    for (const char c : rtl::to_utf8(text)) {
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
                } else {
                    out += c;
                }
        }
    }
    out += '"';
}

void append_object(std::string& out, const XmlNode& node) {
    out += '{';
    bool first = true;
    for (const auto& child : node.children()) {
        if (!first) out += ',';
        first = false;
        append_json_string(out, child->name());
        out += ':';
        if (child->children().empty()) {
            append_json_string(out, child->text());
        } else {
            out += '[';
            append_object(out, *child);
            out += ']';
        }
    }
    out += '}';
}

}  // namespace

rtl::U8String XmlNode::to_json() const {
    std::string out;
    append_object(out, *this);
    return out;
}

}  // namespace backup
