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

#include "src/platform/interruption.h"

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

// Opens FOLDER/NAME without following a link; -1 when that cannot be done.
int open_beside(const std::string& folder, const char* name) {
    const std::string path = folder + "/" + name;
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    return fd;
}

// Waiters hold a shared lock on the waiters' file; whoever can take it
// exclusively knows that nobody waits. The kernel drops the lock of a
// process that dies, so a crashed waiter never looks like one.
constexpr const char* kWaitersFile = "lock.wait";

bool waiters_on(int fd) {
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
        flock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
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
            // flock needs no write access: whoever writes the folder through
            // another mount still keeps out while we read.
            fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
            if (fd_ < 0) return;  // no lock file and none can be made: read without
        }
    }
    if (fd_ < 0) {
        const int err = errno;
        if (err == ENOENT || err == ENOTDIR)
            STOWBOX_THROW_MSG(db_cannot_open, 0, "the repository folder " + folder + " is missing");
        if (err == ELOOP)  // a planted link: never written through
            STOWBOX_THROW_MSG(failed, err, "the repository lock " + path + " is a link");
        STOWBOX_THROW_MSG(os_error, err, "cannot open the repository lock " + path);
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd_);
        STOWBOX_THROW(failed, ELOOP);
    }
    waiters_fd_ = open_beside(folder, kWaitersFile);
    try {
        wait_for_lock(folder);
    } catch (...) {
        release();
        throw;
    }
    write_holder(fd_);
}

void FolderLock::wait_for_lock(const std::string& folder) {
    const FolderLockPolicy p = folder_lock_policy();
    bool told = false;
    bool announced = false;
    while (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) STOWBOX_THROW(os_error, errno);
        const pid_t holder = read_holder(fd_);
        if (!p.wait) throw FolderBusy(folder, holder, STOWBOX_MODULE, __LINE__);
        if (!told && p.on_wait) p.on_wait(folder, holder);
        told = true;
        // Says so to the holder, who may give the folder up; retried while
        // the holder is looking (it takes the waiters' lock for an instant).
        if (!announced && waiters_fd_ >= 0) announced = flock(waiters_fd_, LOCK_SH | LOCK_NB) == 0;
        if (interruption_requested()) STOWBOX_THROW(stopped, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (announced) flock(waiters_fd_, LOCK_UN);
}

void FolderLock::release() {
    if (waiters_fd_ >= 0) close(waiters_fd_);
    if (fd_ >= 0) close(fd_);  // closing drops the lock
    waiters_fd_ = fd_ = -1;
}

FolderLock::~FolderLock() {
    release();
}

bool FolderLock::others_waiting() const {
    return waiters_on(waiters_fd_);
}

bool FolderLock::has_waiters(const std::string& folder) {
    const int fd = open_beside(folder, kWaitersFile);
    const bool waiting = waiters_on(fd);
    if (fd >= 0) close(fd);
    return waiting;
}

bool FolderLock::is_free(const std::string& folder) {
    const int fd = open_beside(folder, "lock");
    if (fd < 0) return true;  // nobody can hold what is not there
    const bool free = flock(fd, LOCK_SH | LOCK_NB) == 0;
    close(fd);
    return free;
}

}  // namespace backup
