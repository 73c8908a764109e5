// Whether this installation takes part in the LAN (discovery, replication,
// the settings push): off when the setting "lan_enabled" of the repository
// settings (repo.xml) is 0. A front that is told to keep out of the LAN for
// one run (--no-lan) says so to what it hosts (Agent::LanUse::none) rather
// than to the process. The sweep sends datagrams to every host of the
// local 192.168.x.x subnets, so tests and development machines run with it
// off.
#pragma once

#include <string>

#include "src/base/status.h"

namespace backup {

// Reads repo.xml in `folder` (empty: the application-data folder); true
// unless its "lan_enabled" is 0.
bool lan_enabled(const std::string& folder = {});
// Writes "lan_enabled" into repo.xml; what Settings::save answers.
Status set_lan_setting(bool enabled, const std::string& folder = {});

}  // namespace backup
