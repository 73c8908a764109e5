// Creating folders so that a power cut cannot take them back: a new folder's
// name lives in its parent, so the parent is flushed after every mkdir.
#pragma once

#include <sys/types.h>

#include <string>

#include "src/base/status.h"

namespace backup {

class Env;

// Creates every missing folder of `path`: the last with `last_mode`, those
// on the way with `between_mode` (both under the umask), and flushes the
// parent of each one it made before making the next. A path that already
// exists as a folder is left as it is. On failure returns os_error with the
// system error and a message naming the folder concerned.
Status make_folders_durably(Env& env, const std::string& path, mode_t last_mode = 0700,
                            mode_t between_mode = 0700);
// The same through Env::posix(), for callers that hold no Env yet.
Status make_folders_durably(const std::string& path, mode_t last_mode = 0700,
                            mode_t between_mode = 0700);

}  // namespace backup
