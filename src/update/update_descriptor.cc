#include "src/update/update_descriptor.h"

#include "src/config/xml_node.h"

namespace backup {

std::optional<UpdateDescriptor> parse_update_descriptor(std::string_view body) {
    const std::optional<XmlNode> root = XmlNode::read_string(body);
    if (!root || root->name() != L"stowbox") return std::nullopt;
    const XmlNode* x86 = root->find(L"x86");
    if (x86 == nullptr) return std::nullopt;
    UpdateDescriptor descriptor;
    descriptor.version = rtl::to_utf8(root->get(L"version"));
    descriptor.change_log = rtl::to_utf8(root->get(L"change_log"));
    descriptor.url = rtl::to_utf8(x86->get(L"url"));
    descriptor.sha256 = rtl::to_utf8(x86->get(L"sha256"));
    return descriptor;
}

std::string own_version_text() {
    return STOWBOX_VERSION;
}

}  // namespace backup
