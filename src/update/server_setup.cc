#include "src/update/server_setup.h"

#include "src/platform/report.h"

namespace backup {

void apply_report_settings(const ServerSettings& servers) {
    set_report_software(kSoftwareName, own_version_text());
    set_report_server(servers.report_host);
}

std::optional<UpdateConfig> update_config(const ServerSettings& servers,
                                          std::string serial_number) {
    if (servers.update_host.empty()) return std::nullopt;
    UpdateConfig config;
    config.source.host = servers.update_host;
    config.source.serial_number = std::move(serial_number);
    config.publisher_key = servers.publisher_key;
    return config;
}

}  // namespace backup
