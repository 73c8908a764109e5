// The settings-file text form of a tree.
#include "src/base/xml_escape.h"
#include "src/config/atomic_file.h"
#include "src/config/xml_node.h"

namespace backup {
namespace {

constexpr size_t kIndentStep = 3;

// Indents three spaces per depth level. An element with children has its text on its own line, one
// step deeper and before the children. A childless element is self-closed when its text is empty,
// and otherwise written inline; at depth 1, "a" with text "x" gives "   <a>x</a>".
void append_element(std::string& out, const XmlNode& node, size_t depth) {
    const std::string indent(kIndentStep * depth, ' ');
    out += indent;
    if (!node.children().empty()) {
        out += '<' + node.name() + ">\n";
        if (!node.text().empty()) {
            out += indent + std::string(kIndentStep, ' ');
            append_xml_escaped(out, node.text());
            out += '\n';
        }
        for (const auto& child : node.children()) append_element(out, *child, depth + 1);
        out += indent + "</" + node.name() + ">\n";
    } else if (node.text().empty()) {
        out += '<' + node.name() + "/>\n";
    } else {
        out += '<' + node.name() + '>';
        append_xml_escaped(out, node.text());
        out += "</" + node.name() + ">\n";
    }
}

}  // namespace

std::string XmlNode::to_text() const {
    // The declaration comes first and the root is written at depth 0.
    std::string out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    append_element(out, *this, 0);
    return out;
}

Status XmlNode::write_file(const std::string& path) const {
    // The whole text is built in memory before the atomic write begins.
    return write_file_atomically(path, to_text());
}

}  // namespace backup
