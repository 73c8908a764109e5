/*
 * Escapes text for XML by writing the five special characters as entities and copying every other
 * byte unchanged.
 */
#include "src/base/xml_escape.h"

namespace backup {

void append_xml_escaped(std::string& out, const std::string& text) {
    for (const char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\'':
                out += "&apos;";
                break;
            case '"':
                out += "&quot;";
                break;
            default:
                // Every other byte passes through as it is, including the parts of multi-byte
                // UTF-8 characters and control characters.
                out += c;
        }
    }
}

}  // namespace backup
