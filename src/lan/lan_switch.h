// Whether this process takes part in the LAN (discovery, replication, the
// settings push). Off when the setting "lan_enabled" of the repository
// settings (repo.xml) is 0, or when the front switched it off for this
// process (the agent's --no-lan). The sweep sends datagrams to every host of
// the local 192.168.x.x subnets, so tests and development machines run with
// it off.
#pragma once

#include <string>

#include "src/base/status.h"

namespace backup {

// Reads repo.xml in `folder` (empty: the application-data folder); true
// unless its "lan_enabled" is 0 or the process switch is off.
bool lan_enabled(const std::string& folder = {});
// Writes "lan_enabled" into repo.xml; what Settings::save answers.
Status set_lan_setting(bool enabled, const std::string& folder = {});
// The process switch; callable from any thread, usually once at start-up.
void disable_lan_for_process();

}  // namespace backup
