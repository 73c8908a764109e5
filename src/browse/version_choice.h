// Which stored version a person means: "latest", a full time text, a date
// alone ("2026-12-17": the last backup of that day), a time to the minute or
// hour ("2026-12-17 10:30", also with "T"), or the start of a backup id.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/content/backup_info.h"

namespace backup {

struct VersionChoice {
    std::optional<BackupInfo> chosen;
    // When nothing was chosen because an id start fits several backups.
    std::vector<BackupInfo> candidates;
};

VersionChoice choose_version(const std::vector<BackupInfo>& versions, std::string_view name);

}  // namespace backup
