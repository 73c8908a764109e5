/*
 * Implements replace-by-rename. durable_replace clears any leftover temporary, lets the caller's
 * writer fill it, renames it over the target and then flushes the target's folder.
 * durable_write_file supplies a writer that creates the temporary exclusively, writes all of the
 * content with pwrite, fsyncs and closes it. Every failing step returns a Status naming the file,
 * and in_place is set before the folder flush, so a failed flush still reports the new content as
 * the file's.
 */
#include "src/platform/durable_replace.h"

#include <fcntl.h>

#include <cerrno>

#include "src/platform/vos_posix.h"

namespace backup {
namespace {

Status write_all(FileSystem& fs, int fd, std::string_view content, const std::string& path) {
    off_t at = 0;
    while (!content.empty()) {
        const ssize_t written = fs.pwrite(fd, content.data(), content.size(), at);
        // EINTR retries at the same offset; a zero-byte write becomes EIO so the loop cannot spin.
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0)
            return Status(os_error, written < 0 ? errno : EIO, "cannot write " + path);
        content.remove_prefix(static_cast<size_t>(written));
        at += written;
    }
    return ok;
}

}  // namespace

Replaced durable_replace(FileSystem& fs, const std::string& target, const std::string& temporary,
                         const TemporaryWriter& write) {
    Replaced out;
    // ENOENT is the usual case: no leftover to remove.
    if (fs.unlink(temporary) != 0 && errno != ENOENT) {
        out.status = Status(os_error, errno, "cannot remove the leftover " + temporary);
        return out;
    }
    if (Status written = write(temporary); written != ok) {
        (void)fs.unlink(temporary);
        out.status = std::move(written);
        return out;
    }
    if (fs.rename(temporary, target) != 0) {
        const int error = errno;  // before the clean-up touches errno
        (void)fs.unlink(temporary);
        out.status = Status(os_error, error, "cannot put " + target + " in place");
        return out;
    }
    out.in_place = true;
    if (const int error = fs.sync_folder(vos::parent_folder(target)); error != 0)
        out.status = Status(os_error, error, "cannot flush the folder of " + target);
    return out;
}

Replaced durable_write_file(FileSystem& fs, const std::string& path, std::string_view content,
                            mode_t mode) {
    return durable_replace(fs, path, path + ".tmp", [&](const std::string& temporary) -> Status {
        // O_EXCL refuses any existing name, a link included, so the content lands only in a file
        // this call created.
        const int fd = fs.open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) return Status(os_error, errno, "cannot create " + temporary);
        Status status = write_all(fs, fd, content, temporary);
        // Flushed before close, so the data is on the device before the rename can expose it; a
        // close error is kept only when nothing failed earlier.
        if (status == ok && fs.fsync(fd) != 0)
            status = Status(os_error, errno, "cannot flush " + temporary);
        if (fs.close(fd) != 0 && status == ok)
            status = Status(os_error, errno, "cannot close " + temporary);
        return status;
    });
}

}  // namespace backup
