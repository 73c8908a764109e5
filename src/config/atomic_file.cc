#include "src/config/atomic_file.h"

#include "src/platform/durable_replace.h"
#include "src/platform/env.h"
#include "src/platform/report.h"

namespace backup {

Status write_file_atomically(Env& env, const std::string& path, std::string_view content,
                             mode_t mode) {
    const Replaced replaced = durable_write_file(env, path, content, mode);
    if (replaced.in_place) {
        // The rename is durable only once the folder is flushed; the new
        // content is in place either way, so a failure here is reported, not returned.
        if (replaced.status != ok) report_bug_code(__FILE__, __LINE__, replaced.status.os_code());
        return ok;
    }
    return Status(os_error, replaced.status.os_code(), "cannot write " + path);
}

Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode) {
    return write_file_atomically(Env::posix(), path, content, mode);
}

}  // namespace backup
