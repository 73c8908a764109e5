// Paths as the user types them and as backups record them.
#pragma once

#include <string>

namespace cli {

// An absolute, lexically normal path without a trailing "/" (relative paths
// are taken from the current folder; symbolic links are not followed).
std::string absolute_path(const std::string& path);

// Whether `path` is `folder` or lies inside it.
bool is_inside(const std::string& path, const std::string& folder);

// Throws a Failure naming `path` when it cannot be a backup source (a
// backslash in it could not be told from a folder boundary once recorded).
void refuse_backslash(const std::string& path);

// The last component of a path.
std::string base_name(const std::string& path);

}  // namespace cli
