// What the fronts show of a repository: the stored versions of a path, the
// sources of a device, and the entries of a stored folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "src/content/backup_info.h"
#include "src/content/node.h"
#include "src/content/repo.h"

namespace backup {

// Every backup of `device` holding `path` (a source or a path inside one;
// "/" or "\" separators), in the repository's order. Each record's root is
// the path's node in that backup.
std::vector<BackupInfo> versions_of(Repository& repo, const rtl::U8String& device,
                                    const rtl::U8String& path);

// The latest by time text (on equal times the last listed); none when empty.
std::optional<BackupInfo> latest_version(const std::vector<BackupInfo>& versions);

// The version named by its exact time text, or by the start (at least six
// hex digits) of its backup id; none when nothing or more than one matches.
std::optional<BackupInfo> pick_version(const std::vector<BackupInfo>& versions,
                                       std::string_view name);

// The distinct source paths of `device`'s backups, in the repository's order.
std::vector<rtl::U8String> sources_of(Repository& repo, const rtl::U8String& device);

// The entries of a stored folder, in stored order, each with its stored size
// (a folder's is the length of its listing).
NodeList folder_entries(Repository& repo, const Node& folder);

// What a stored link points to; none when its content cannot be read or is
// not a link target (empty, holding NUL, longer than PATH_MAX).
std::optional<std::string> link_target(Repository& repo, const Node& link);

// Moves `node` to the node at `relative` ("a/b" or "a\b") below it.
// not_found when a component is missing or is not a folder where one is needed.
Status descend(Repository& repo, Node& node, std::string_view relative);

}  // namespace backup
