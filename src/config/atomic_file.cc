#include "src/config/atomic_file.h"

#include <fcntl.h>

#include <cerrno>

#include "src/platform/env.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

bool write_all(Env& env, int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = env.write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written == 0) errno = ENOSPC;  // nothing taken and no reason given
        if (written <= 0) return false;
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// A fresh file: a stale temporary of an earlier crash is removed first, so
// the mode given here is the one the file gets. 0 or the error number.
int write_temporary(Env& env, const std::string& temporary, std::string_view content,
                    mode_t mode) {
    env.unlink(temporary);
    EnvFd file(env, env.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (!file.valid()) return errno;
    if (!write_all(env, file.get(), content) || env.fsync(file.get()) != 0 || file.reset() != 0)
        return errno;
    return 0;
}

}  // namespace

Status write_file_atomically(Env& env, const std::string& path, std::string_view content,
                             mode_t mode) {
    const std::string temporary = path + ".tmp";
    int error = write_temporary(env, temporary, content, mode);
    if (error == 0 && env.rename(temporary, path) != 0) error = errno;
    if (error != 0) {
        env.unlink(temporary);
        return Status(os_error, error, "cannot write " + path);
    }
    // The rename is durable only once the folder is flushed; the new content
    // is in place either way, so a failure here is reported, not returned.
    if (const int error = env.sync_folder(vos::parent_folder(path)); error != 0)
        report_bug_code(__FILE__, __LINE__, error);
    return ok;
}

Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode) {
    return write_file_atomically(Env::posix(), path, content, mode);
}

}  // namespace backup
