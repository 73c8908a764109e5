// The names the mounted repository shows for what has no file name of its
// own (machines, versions), and which stored names it can show at all.
#pragma once

#include <string>
#include <string_view>

#include "src/content/backup_info.h"

namespace backup {

// "2026-12-17 10:30:00" and id 3f9a... -> "2026-12-17_10.30.00_3f9a1c2e5b7d":
// no ":" (a path list separator, and refused by SMB and scp host syntax) and
// no space (no quoting in a shell); the 12 hex digits are the id start that
// `versions` prints, and names sort by time.
std::string version_folder_name(const BackupInfo& version);

// A machine name as one path component: "%" and "/" written as %25 and %2F,
// and "", "." and ".." given a leading "%".
std::string machine_folder_name(std::string_view machine);

// A stored name the file system can show: not empty, not "." or "..", no
// "/" and no NUL.
bool presentable_name(std::string_view name);

}  // namespace backup
