/*
 * Turns the server settings into report targets and, when an update host is set, into an
 * UpdateConfig whose publisher key comes only from the pinned files.
 */
#include "src/update/server_setup.h"

#include "src/platform/report.h"

namespace backup {

void apply_report_settings(const ServerSettings& servers) {
    set_report_software(kSoftwareName, own_version_text());
    set_report_server(servers.report_host);
}

std::optional<UpdateConfig> update_config(const ServerSettings& servers, std::string serial_number,
                                          const PublisherKeyPlaces& places) {
    if (servers.update_host.empty()) return std::nullopt;
    // The key is read before the diagnostic so the message can name the file actually used. When
    // no file exists the config still carries an empty key, and no installer is started.
    PinnedPublisherKey key = read_publisher_key(places);
    if (servers.stray_publisher_key)
        log_diagnostic(
            "global.xml carries a publisher_key, which is ignored: installers are "
            "checked against " +
            (key.path.empty() ? std::string("no key (none is installed)") : key.path));
    UpdateConfig config;
    config.source.host = servers.update_host;
    config.source.serial_number = std::move(serial_number);
    config.publisher_key = std::move(key.pem);
    return config;
}

}  // namespace backup
