// The JSON object form of a tree, for error reports.
#include "rtl/json.h"
#include "src/config/xml_node.h"

namespace backup {
namespace {

void append_json_string(std::string& out, const std::string& text) {
    out += rtl::json_quote(text);
}

void append_object(std::string& out, const XmlNode& node) {
    out += '{';
    bool first = true;
    for (const auto& child : node.children()) {
        // Children with the same name become duplicate keys, in document order.
        if (!first) out += ',';
        first = false;
        append_json_string(out, child->name());
        out += ':';
        // A leaf becomes a string; an element with children becomes a one-element array holding
        // its object, and its own text is not written.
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

// The node's own name and text are left out: only its children appear.
rtl::U8String XmlNode::to_json() const {
    std::string out;
    append_object(out, *this);
    return out;
}

}  // namespace backup
