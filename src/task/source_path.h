// Which paths may be backup sources. The stored format reads a backslash in
// a recorded source path as a separator, so a source whose own path holds one
// could not be told from another folder: it is refused when a task is made
// and again when a backup starts. Names below the source may hold any byte
// but "/" and NUL; they are stored as names, never split.
#pragma once

#include <string_view>

#include "src/base/status.h"

namespace backup {

// ok, or failed with EINVAL and a message naming `path`.
Status source_path_status(std::string_view path);

}  // namespace backup
