#include "src/config/atomic_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

// Owns an open descriptor.
class FileDescriptor {
  public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { close(); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return fd_; }
    bool close() {
        if (fd_ < 0) return true;
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }

  private:
    int fd_;
};

bool write_all(int fd, std::string_view content) {
    while (!content.empty()) {
        const ssize_t written = ::write(fd, content.data(), content.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        content.remove_prefix(static_cast<size_t>(written));
    }
    return true;
}

// A fresh file: a stale temporary of an earlier crash is removed first, so
// the mode given here is the one the file gets.
bool write_temporary(const std::string& temporary, std::string_view content, mode_t mode) {
    ::unlink(temporary.c_str());
    FileDescriptor file(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
    if (file.get() < 0) return false;
    return write_all(file.get(), content) && ::fsync(file.get()) == 0 && file.close();
}

}  // namespace

Status write_file_atomically(const std::string& path, std::string_view content, mode_t mode) {
    const std::string temporary = path + ".tmp";
    if (!write_temporary(temporary, content, mode) ||
        ::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;  // the first failure, before the clean-up touches errno
        ::unlink(temporary.c_str());
        return Status(os_error, error, "cannot write " + path);
    }
    // The rename is durable only once the folder is flushed; the new content
    // is in place either way, so a failure here is reported, not returned.
    if (const int error = vos::sync_directory(vos::parent_folder(path)); error != 0)
        report_bug_code(__FILE__, __LINE__, error);
    return ok;
}

}  // namespace backup
