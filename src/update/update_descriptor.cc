/*
 * Parses the server's XML descriptor and orders version texts. compare_versions walks both texts
 * one component at a time with next_component, and compare_components orders each pair: by value
 * when both are all digits, byte-wise otherwise.
 */
#include "src/update/update_descriptor.h"

#include "src/config/xml_node.h"

namespace backup {

std::optional<UpdateDescriptor> parse_update_descriptor(std::string_view body) {
    const std::optional<XmlNode> root = XmlNode::read_string(body);
    if (!root || root->name() != "stowbox") return std::nullopt;
    const XmlNode* x86 = root->find("x86");
    if (x86 == nullptr) return std::nullopt;
    UpdateDescriptor descriptor;
    descriptor.version = root->get("version");
    descriptor.change_log = root->get("change_log");
    descriptor.url = x86->get("url");
    descriptor.sha256 = x86->get("sha256");
    return descriptor;
}

namespace {

bool all_digits(std::string_view text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

std::string_view without_leading_zeros(std::string_view digits) {
    const auto first = digits.find_first_not_of('0');
    return first == std::string_view::npos ? std::string_view() : digits.substr(first);
}

int compare_components(std::string_view left, std::string_view right) {
    if (all_digits(left) && all_digits(right)) {
        left = without_leading_zeros(left);
        right = without_leading_zeros(right);
        // Leading zeros go first, so "007" equals "7", and "0" and "00" both strip to empty and
        // compare equal. A longer digit string is then the larger number, so "10" against "9"
        // gives 1 without converting, and numbers of any length fit.
        if (left.size() != right.size()) return left.size() < right.size() ? -1 : 1;
    }
    return left.compare(right);
}

// The next component of `text` (consumed with its dot).
std::string_view next_component(std::string_view& text) {
    const auto dot = text.find('.');
    const std::string_view component = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
    return component;
}

}  // namespace

int compare_versions(std::string_view left, std::string_view right) {
    while (!left.empty() && !right.empty()) {
        const int order = compare_components(next_component(left), next_component(right));
        if (order != 0) return order;
    }
    // For "1.2" against "1.2.0", two equal components are consumed, leaving left empty and right
    // "0", so the result is -1.
    return left.empty() == right.empty() ? 0 : left.empty() ? -1 : 1;
}

std::string own_version_text() {
    return STOWBOX_VERSION;
}

}  // namespace backup
