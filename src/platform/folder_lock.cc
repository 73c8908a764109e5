#include "src/platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#define STOWBOX_MODULE "src\\local_repo"

namespace backup {
namespace {

std::mutex& policy_mutex() {
    static std::mutex m;
    return m;
}

FolderLockPolicy& policy() {
    static FolderLockPolicy p;
    return p;
}

pid_t read_holder(int fd) {
    char text[32] = {};
    const ssize_t n = pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
}

void write_holder(int fd) {
    const std::string text = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The pid is only a courtesy for whoever waits; the lock holds without it.
    }
}

}  // namespace

void set_folder_lock_policy(FolderLockPolicy p) {
    std::lock_guard<std::mutex> lock(policy_mutex());
    policy() = std::move(p);
}

FolderLockPolicy folder_lock_policy() {
    std::lock_guard<std::mutex> lock(policy_mutex());
    return policy();
}

FolderLock::FolderLock(const std::string& folder, bool read_only) {
    const std::string path = folder + "/lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd_ < 0) {
        const int err = errno;
        if (read_only && (err == EROFS || err == EACCES)) {
            fd_ = -1;  // nobody can write there either
            return;
        }
        if (err == ENOENT || err == ENOTDIR) throw db_cannot_open;
        if (err == ELOOP) STOWBOX_THROW(failed, err);  // a planted link: never written through
        STOWBOX_THROW(os_error, err);
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd_);
        STOWBOX_THROW(failed, ELOOP);
    }
    const FolderLockPolicy p = folder_lock_policy();
    bool told = false;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
            const int err = errno;
            close(fd_);
            STOWBOX_THROW(os_error, err);
        }
        const pid_t holder = read_holder(fd_);
        if (!p.wait) {
            close(fd_);
            throw FolderBusy(holder, STOWBOX_MODULE, __LINE__);
        }
        if (!told && p.on_wait) p.on_wait(folder, holder);
        told = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    write_holder(fd_);
}

FolderLock::~FolderLock() {
    if (fd_ >= 0) close(fd_);  // closing drops the lock
}

}  // namespace backup
