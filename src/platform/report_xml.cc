#include "src/platform/report_xml.h"

namespace backup {
namespace {

void append_escaped(std::string& out, const std::string& text) {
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
                out += c;
        }
    }
}

}  // namespace

std::string report_document(const ReportFields& fields) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    if (fields.empty()) return out + "<sic/>\n";
    out += "<sic>\n";
    for (const auto& [name, text] : fields) {
        out += "   <" + name;
        if (text.empty()) {
            out += "/>\n";
            continue;
        }
        out += '>';
        append_escaped(out, text);
        out += "</" + name + ">\n";
    }
    return out + "</sic>\n";
}

}  // namespace backup
