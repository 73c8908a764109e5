#include "src/config/server_settings.h"

namespace backup {
namespace {

constexpr wchar_t kServers[] = L"servers";
constexpr wchar_t kUpdateHost[] = L"update_host";
constexpr wchar_t kReportHost[] = L"report_host";
constexpr wchar_t kPublisherKey[] = L"publisher_key";

}  // namespace

ServerSettings read_server_settings(const GlobalSettings& settings) {
    ServerSettings servers;
    const XmlNode* node = settings.root().find(kServers);
    if (node == nullptr) return servers;
    servers.update_host = rtl::to_utf8(node->get(kUpdateHost));
    servers.report_host = rtl::to_utf8(node->get(kReportHost));
    servers.publisher_key = rtl::to_utf8(node->get(kPublisherKey));
    return servers;
}

void write_server_settings(GlobalSettings& settings, const ServerSettings& servers) {
    XmlNode& node = settings.root().find_or_append(kServers);
    node.set(kUpdateHost, rtl::from_utf8(servers.update_host));
    node.set(kReportHost, rtl::from_utf8(servers.report_host));
    node.set(kPublisherKey, rtl::from_utf8(servers.publisher_key));
}

}  // namespace backup
