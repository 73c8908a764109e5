// The storage layer's old name for the Env: the stores and the backup task
// still say FileSystem; both names are the one seam of src/platform/env.h.
#pragma once

#include "src/platform/env.h"

namespace backup {

using FileSystem = Env;
using PosixFileSystem = PosixEnv;

// The operating system, for the stores that were given no other.
inline FileSystem& posix_file_system() {
    return Env::posix();
}

}  // namespace backup
