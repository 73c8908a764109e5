// Start-up wiring of the configured servers for a front: reports pointed at
// the report server (or nowhere) and the update task's configuration (or
// none, and then no update task).
#pragma once

#include <optional>
#include <string>

#include "src/config/server_settings.h"
#include "src/update/publisher_key.h"
#include "src/update/update_task.h"

namespace backup {

inline constexpr const char* kSoftwareName = "Stowbox";

// Names the software in every report and sends reports to the report host;
// with no report host nothing is sent anywhere.
void apply_report_settings(const ServerSettings& servers);

// None when no update host is configured: the front then creates no update
// task. `serial_number` is carried by the install report. The publisher's
// key comes from `places`, never from the settings; a publisher key left
// in them is named in the diagnostic log as ignored.
std::optional<UpdateConfig> update_config(
    const ServerSettings& servers, std::string serial_number,
    const PublisherKeyPlaces& places = default_publisher_key_places());

}  // namespace backup
