// backup --dry-run: what a backup of a source would store and what it would
// leave out, read from the file system alone (the repository is neither
// opened nor written). The walk makes the same checks a backup makes
// (unreadable folders and files, entries that cannot be examined, special
// files, names with a line feed, paths too long, unreadable links), so a dry
// run reports the same omissions and ends with the same exit status.
#pragma once

#include <functional>
#include <string>

#include "src/task/backup_task.h"

namespace cli {

struct Preview {
    // As a backup's: counts, bytes that would be read, omissions, exclusions.
    backup::BackupTask::Summary summary;
    // Set when the backup itself would fail (an unreadable source).
    backup::Status failure = backup::ok;
};

// Hears each entry that would be stored below the source, in walk order:
// names sorted byte-wise within each folder, a folder before its entries.
using PreviewEntry = std::function<void(const std::string& path, const backup::Node& entry)>;

// `repository_folder` is left out silently when it lies inside `source`, as
// a backup leaves it out.
Preview preview_backup(const std::string& source, const backup::ExclusionRules& rules,
                       const std::string& repository_folder, const PreviewEntry& entry);

}  // namespace cli
