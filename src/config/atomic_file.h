// Replacing a file so that a crash or a full disk leaves either the old or
// the new content, never a truncated file.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "src/base/status.h"

namespace backup {

class Env;

// Writes `content` to "PATH.tmp" (created fresh with `mode`), flushes it to
// the device, renames it over `path` and flushes the folder. On any failure
// the old file is untouched, no ".tmp" is left behind, and the result is
// os_error with the system error and a message naming `path`.
Status write_file_atomically(Env& env, const std::string& path, std::string_view content,
                             mode_t mode = 0644);
// The same through Env::posix(), for callers that hold no Env yet.
Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode = 0644);

}  // namespace backup
