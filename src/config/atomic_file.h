// Replacing a file so that a crash or a full disk leaves either the old or
// the new content, never a truncated file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace backup {

// Writes `content` to "PATH.tmp" (created fresh with `mode`), flushes it to
// the device, renames it over `path` and flushes the folder. Returns false,
// with the old file untouched and no ".tmp" left behind, on any failure.
bool write_file_atomically(const std::string& path, std::string_view content, mode_t mode = 0644);

}  // namespace backup
