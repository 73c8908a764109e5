// Where this installation's update check and reports go. Kept in
// global.xml under "servers", a local setting that the settings push never
// sends or takes; every value is empty until configured, and an empty host
// switches that feature off. Whose signature an installer must carry is
// not a setting: the installation pins it (src/update/publisher_key.h).
#pragma once

#include <string>

#include "src/config/global_settings.h"

namespace backup {

struct ServerSettings {
    std::string update_host;  // serves "/update/stowbox.xml" over HTTP
    std::string report_host;  // takes reports on TCP port 6789
    // The file still carries a "publisher_key" of older versions, which is
    // ignored.
    bool stray_publisher_key = false;

    bool operator==(const ServerSettings&) const = default;
};

ServerSettings read_server_settings(const GlobalSettings& settings);
// Sets the two hosts of the "servers" element; saving is the caller's.
void write_server_settings(GlobalSettings& settings, const ServerSettings& servers);

}  // namespace backup
