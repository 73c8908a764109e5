/*
 * Copies the "servers" element of global.xml into a ServerSettings value and back; without that
 * element every host reads as empty.
 */
#include "src/config/server_settings.h"

namespace backup {
namespace {

constexpr char kServers[] = "servers";
constexpr char kUpdateHost[] = "update_host";
constexpr char kReportHost[] = "report_host";
constexpr char kPublisherKey[] = "publisher_key";

}  // namespace

ServerSettings read_server_settings(const GlobalSettings& settings) {
    ServerSettings servers;
    const XmlNode* node = settings.root().find(kServers);
    if (node == nullptr) return servers;
    servers.update_host = node->get(kUpdateHost);
    servers.report_host = node->get(kReportHost);
    servers.stray_publisher_key = !node->get(kPublisherKey).empty();
    return servers;
}

void write_server_settings(GlobalSettings& settings, const ServerSettings& servers) {
    XmlNode& node = settings.root().find_or_append(kServers);
    // The publisher_key element is left in place, so it is still flagged after a write; empty
    // hosts are written as empty elements.
    node.set(kUpdateHost, servers.update_host);
    node.set(kReportHost, servers.report_host);
}

}  // namespace backup
