/*
 * Builds the report XML by hand, one indented child per field, in the order given.
 */
#include "src/platform/report_xml.h"

#include "src/base/xml_escape.h"

namespace backup {

std::string report_document(const ReportFields& fields) {
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    // No fields give a self-closing root element.
    if (fields.empty()) return out + "<sic/>\n";
    out += "<sic>\n";
    for (const auto& [name, text] : fields) {
        out += "   <" + name;
        // An empty text gives "<name/>". Otherwise {"line","12"} gives "   <line>12</line>", with
        // only the text escaped.
        if (text.empty()) {
            out += "/>\n";
            continue;
        }
        out += '>';
        append_xml_escaped(out, text);
        out += "</" + name + ">\n";
    }
    return out + "</sic>\n";
}

}  // namespace backup
