// The settings-file text form of a tree.
#include "src/config/atomic_file.h"
#include "src/config/xml_node.h"

namespace backup {
namespace {

constexpr size_t kIndentStep = 3;

void append_escaped(rtl::WString& out, const rtl::WString& text) {
    for (const wchar_t c : text) {
        switch (c) {
            case L'&':
                out += L"&amp;";
                break;
            case L'<':
                out += L"&lt;";
                break;
            case L'>':
                out += L"&gt;";
                break;
            case L'\'':
                out += L"&apos;";
                break;
            case L'"':
                out += L"&quot;";
                break;
            default:
                out += c;
        }
    }
}

void append_element(rtl::WString& out, const XmlNode& node, size_t depth) {
    const rtl::WString indent(kIndentStep * depth, L' ');
    out += indent;
    if (!node.children().empty()) {
        out += L'<' + node.name() + L">\n";
        if (!node.text().empty()) {
            out += indent + rtl::WString(kIndentStep, L' ');
            append_escaped(out, node.text());
            out += L'\n';
        }
        for (const auto& child : node.children()) append_element(out, *child, depth + 1);
        out += indent + L"</" + node.name() + L">\n";
    } else if (node.text().empty()) {
        out += L'<' + node.name() + L"/>\n";
    } else {
        out += L'<' + node.name() + L'>';
        append_escaped(out, node.text());
        out += L"</" + node.name() + L">\n";
    }
}

}  // namespace

rtl::WString XmlNode::to_text() const {
    rtl::WString out = L"<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
    append_element(out, *this, 0);
    return out;
}

Status XmlNode::write_file(const std::string& path) const {
    return write_file_atomically(path, rtl::to_utf8(to_text()));
}

}  // namespace backup
