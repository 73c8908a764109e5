/*
 * Finds elements by scanning for the literal tags <name> and </name>. next_element yields the raw
 * inner text and moves a cursor past the closing tag. xml_text decodes the first match, and
 * for_each_element hands every match in order to the visitor without decoding it.
 */
#include "kit/s3/s3_xml.h"

namespace kit::s3 {
namespace {

// Replaces only the five named entities in one left-to-right pass. Any other '&' is copied as it
// is, and a replaced entity is never scanned again, so "a&amp;lt;b" becomes "a&lt;b".
std::string decoded(std::string_view text) {
    static const std::pair<std::string_view, char> entities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    std::string out;
    for (size_t i = 0; i < text.size();) {
        bool replaced = false;
        if (text[i] == '&') {
            for (const auto& [entity, c] : entities) {
                if (text.substr(i, entity.size()) == entity) {
                    out += c;
                    i += entity.size();
                    replaced = true;
                    break;
                }
            }
        }
        if (!replaced) out += text[i++];
    }
    return out;
}

// The inner text of the next <name> from `from`; `from` moves past its end.
bool next_element(std::string_view xml, std::string_view name, size_t& from,
                  std::string_view& inner) {
    const std::string open = "<" + std::string(name) + ">";
    const std::string close = "</" + std::string(name) + ">";
    // An opening tag that carries attributes does not match, since only the bare "<name>" is
    // searched for; on failure `from` is left unchanged.
    const size_t start = xml.find(open, from);
    if (start == std::string_view::npos) return false;
    const size_t end = xml.find(close, start + open.size());
    if (end == std::string_view::npos) return false;
    inner = xml.substr(start + open.size(), end - start - open.size());
    from = end + close.size();
    return true;
}

}  // namespace

std::string xml_text(std::string_view xml, std::string_view name) {
    size_t from = 0;
    std::string_view inner;
    return next_element(xml, name, from, inner) ? decoded(inner) : std::string();
}

void for_each_element(std::string_view xml, std::string_view name,
                      const std::function<void(std::string_view)>& visit) {
    size_t from = 0;
    std::string_view inner;
    while (next_element(xml, name, from, inner)) visit(inner);
}

}  // namespace kit::s3
