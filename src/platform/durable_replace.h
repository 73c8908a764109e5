// A file replaced so that a crash or power cut leaves the old content or the
// new one, whole: a fresh temporary beside it is written and flushed, renamed
// over it, and the folder flushed so that the rename itself is kept.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "src/base/status.h"
#include "src/platform/file_system.h"

namespace backup {

// Fills the temporary (absent when called) and leaves its content on the device.
using TemporaryWriter = std::function<Status(const std::string& temporary)>;

struct Replaced {
    Status status = ok;     // naming the file and the step that failed
    bool in_place = false;  // the new content is the file's even if its folder could not be flushed
};

// A leftover temporary of an earlier crash (or a planted link) is removed
// first; one the writer or the rename left behind is removed after a failure.
Replaced durable_replace(FileSystem& fs, const std::string& target, const std::string& temporary,
                         const TemporaryWriter& write);

// `content` as the whole of `path`, through `path` + ".tmp" created with `mode`.
Replaced durable_write_file(FileSystem& fs, const std::string& path, std::string_view content,
                            mode_t mode);

}  // namespace backup
