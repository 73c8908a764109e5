// The process's open-file limit: a server that holds sockets raises its
// soft limit to the hard one, since the common soft default (1024) is far
// below what the system allows it.
#pragma once

#include "src/base/status.h"

namespace backup::net {

// Raises RLIMIT_NOFILE's soft limit to its hard limit; os_error when the
// system refuses (the limit then stays as it was).
Status raise_open_file_limit();

}  // namespace backup::net
