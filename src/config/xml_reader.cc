// Parsing a document into the tree with pugixml.
#include <pugixml.hpp>
#include <string>

#include "src/config/xml_node.h"

namespace backup {
namespace {

// Entities are resolved and line ends normalised; comments, processing
// instructions, CDATA sections and the doctype are not even kept.
constexpr unsigned kParseOptions = pugi::parse_escapes | pugi::parse_eol;

// Strips spaces, tabs and line feeds from both ends. Carriage returns are not stripped, but
// parse_eol has already turned them into line feeds. Blank or empty text gives the empty string;
// for example "\n  a b \n" gives "a b".
std::string trimmed(const std::string& text) {
    constexpr char kBlank[] = " \t\n";
    const size_t first = text.find_first_not_of(kBlank);
    if (first == std::string::npos) return {};
    const size_t last = text.find_last_not_of(kBlank);
    return text.substr(first, last - first + 1);
}

// Builds the tree recursively: child elements are appended in document order, and all plain-text
// children are joined into one text. So "<a>x<b/>y</a>" gives text "xy" and one child b.
// Attributes are not carried over.
XmlNode convert(const pugi::xml_node& element) {
    XmlNode node(element.name());
    std::string text;
    for (const pugi::xml_node& child : element.children()) {
        if (child.type() == pugi::node_element)
            node.append(convert(child));
        else if (child.type() == pugi::node_pcdata)
            text += child.value();
    }
    node.set_text(trimmed(text));
    return node;
}

std::optional<XmlNode> convert_document(const pugi::xml_document& document,
                                        const pugi::xml_parse_result& result) {
    // A failed parse and a document without a root element both give nullopt, so a caller cannot
    // tell them apart here; parse_problem can.
    if (!result) return std::nullopt;
    const pugi::xml_node root = document.document_element();
    if (!root) return std::nullopt;
    return convert(root);
}

}  // namespace

std::optional<XmlNode> XmlNode::read_file(const std::string& path) {
    pugi::xml_document document;
    const auto result = document.load_file(path.c_str(), kParseOptions, pugi::encoding_auto);
    return convert_document(document, result);
}

std::optional<XmlNode> XmlNode::read_string(std::string_view text) {
    pugi::xml_document document;
    const auto result =
        document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
    return convert_document(document, result);
}

// Parses again with the same options, so it describes exactly what read_string would reject. The
// empty string means the text would be read.
std::string XmlNode::parse_problem(std::string_view text) {
    pugi::xml_document document;
    const auto result =
        document.load_buffer(text.data(), text.size(), kParseOptions, pugi::encoding_auto);
    if (result && document.document_element()) return {};
    // Covers the case where parsing succeeded but no element was found; otherwise the parser's own
    // description is used.
    const char* words = result ? "No document element found" : result.description();
    return std::string(words) + " at byte " + std::to_string(result.offset);
}

}  // namespace backup
