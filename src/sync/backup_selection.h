// Which backups of this installation a destination repository still needs:
// those it lacks, or holds less compressed than the source, and that are not
// about to expire (the clean task's cutoff).
#pragma once

#include <string>
#include <vector>

#include "src/content/repo.h"
#include "src/task/clean_settings.h"

namespace backup {

// Full records (every field) of the selected backups of `device` in
// `source`, in the order the source lists them. A source record that cannot
// be read is reported and left out.
std::vector<BackupInfo> select_backups(Repository& source, Repository& destination,
                                       const rtl::U8String& device, const std::string& cutoff);

// The clean task's cutoff for now under `policy`.
std::string copy_cutoff(const CleanPolicySource& policy);

// After the objects of `info` reached `destination`: makes them durable, then
// writes the record (its compress flag when the destination has the record,
// the whole record otherwise).
Status record_copied_backup(Repository& destination, const BackupInfo& info);

}  // namespace backup
