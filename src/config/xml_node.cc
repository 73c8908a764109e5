/*
 * Implements the element tree in memory. Each node owns its children through unique_ptr, so a copy
 * walks the whole subtree while a move only hands it over. Lookups take the first child of a name,
 * and the setters reuse that child or append one, so repeated set calls add no duplicates.
 */
#include "src/config/xml_node.h"

namespace backup {
namespace {

// Strict unsigned decimal: digits only, fitting 32 bits.
std::optional<uint32_t> parse_uint(std::string_view text) {
    // Ten digits keep the value below 2^64, so the 64-bit sum cannot wrap before the 32-bit check:
    // "4294967296" is refused and "007" gives 7.
    if (text.empty() || text.size() > 10) return std::nullopt;
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    if (value > UINT32_MAX) return std::nullopt;
    return static_cast<uint32_t>(value);
}

std::string decimal(uint32_t value) {
    const std::string digits = std::to_string(value);
    return std::string(digits.begin(), digits.end());
}

}  // namespace

XmlNode::XmlNode(std::string name, std::string text)
    : name_(std::move(name)), text_(std::move(text)) {}

XmlNode::XmlNode(const XmlNode& other) : name_(other.name_), text_(other.text_) {
    children_.reserve(other.children_.size());
    for (const auto& child : other.children_)
        children_.push_back(std::make_unique<XmlNode>(*child));
}

XmlNode& XmlNode::operator=(const XmlNode& other) {
    // The copy is made first and then move-assigned, so a throwing copy leaves this node as it
    // was.
    if (this != &other) *this = XmlNode(other);
    return *this;
}

XmlNode* XmlNode::find(std::string_view name) {
    for (const auto& child : children_)
        if (child->name_ == name) return child.get();
    return nullptr;
}

const XmlNode* XmlNode::find(std::string_view name) const {
    // The lookup changes nothing, so the mutable version serves both.
    return const_cast<XmlNode*>(this)->find(name);
}

XmlNode& XmlNode::find_or_append(std::string_view name) {
    if (XmlNode* child = find(name)) return *child;
    return append(std::string(name));
}

std::string XmlNode::get(std::string_view name, std::string_view fallback) const {
    const XmlNode* child = find(name);
    // Empty text counts as missing, so an empty value cannot be told apart from the fallback.
    if (child == nullptr || child->text_.empty()) return std::string(fallback);
    return child->text_;
}

uint32_t XmlNode::get_uint(std::string_view name, uint32_t fallback) const {
    const XmlNode* child = find(name);
    if (child == nullptr) return fallback;
    return parse_uint(child->text_).value_or(fallback);
}

XmlNode& XmlNode::set(std::string_view name, std::string text) {
    XmlNode& child = find_or_append(name);
    child.text_ = std::move(text);
    return child;
}

XmlNode& XmlNode::set_uint(std::string_view name, uint32_t value) {
    return set(name, decimal(value));
}

XmlNode& XmlNode::append(XmlNode child) {
    children_.push_back(std::make_unique<XmlNode>(std::move(child)));
    return *children_.back();
}

XmlNode& XmlNode::append(std::string name, std::string text) {
    return append(XmlNode(std::move(name), std::move(text)));
}

void XmlNode::clear() {
    text_.clear();
    children_.clear();
}

}  // namespace backup
