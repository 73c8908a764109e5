// Finding the stored versions a command means: those of a path (this
// machine's, or another machine's after joining an organisation) and the
// one version a --version word names.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "src/content/backup_info.h"
#include "src/content/repo.h"

namespace cli {

std::vector<backup::BackupInfo> versions_of_path(backup::Repository& repo, const rtl::U8String& device,
                                                 const std::string& path);

// `machine`'s versions of `path` when given; else this machine's, or when it
// has none, the one other machine's that has some (said on stderr). Several
// such machines: a failure naming them.
std::vector<backup::BackupInfo> versions_for(backup::Repository& ex,
                                             const std::optional<std::string>& machine,
                                             const std::string& path);

// The version `name` means ("latest", a date, a time, an id start), or a
// failure saying why none is (an ambiguous id start lists its candidates).
backup::BackupInfo chosen_version(const std::vector<backup::BackupInfo>& versions,
                                  const std::string& name, const std::string& path);

}  // namespace cli
