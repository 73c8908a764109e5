// Where this installation's update check and reports go, and whose
// signature an installer must carry. Kept in the organisation-wide global
// settings under "servers"; every value is empty until the organisation
// configures it, and an empty host switches that feature off.
#pragma once

#include <string>

#include "src/config/global_settings.h"

namespace backup {

struct ServerSettings {
    std::string update_host;    // serves "/update/stowbox.xml" over HTTP
    std::string report_host;    // takes reports on TCP port 6789
    std::string publisher_key;  // PEM public key that signs installers

    bool operator==(const ServerSettings&) const = default;
};

ServerSettings read_server_settings(const GlobalSettings& settings);
// Replaces the "servers" element; saving is the caller's.
void write_server_settings(GlobalSettings& settings, const ServerSettings& servers);

}  // namespace backup
