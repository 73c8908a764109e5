#include "src/platform/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "src/platform/interruption.h"

namespace backup {
namespace {

constexpr int kLockFileFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;

pid_t read_holder(Env& env, int fd) {
    char text[32] = {};
    const ssize_t n = env.pread(fd, text, sizeof text - 1, 0);
    return n > 0 ? static_cast<pid_t>(std::atoi(text)) : 0;
}

// Opens FOLDER/NAME without following a link; -1 when that cannot be done.
int open_beside(Env& env, const std::string& folder, const char* name) {
    const int fd = env.open(folder + "/" + name, kLockFileFlags, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (env.fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        env.close(fd);
        return -1;
    }
    return fd;
}

// Waiters hold a shared lock on the waiters' file; whoever can take it
// exclusively knows that nobody waits. The kernel drops the lock of a
// process that dies, so a crashed waiter never looks like one.
constexpr const char* kWaitersFile = "lock.wait";

bool waiters_on(Env& env, int fd) {
    if (fd < 0) return false;
    if (env.lock(fd, LOCK_EX | LOCK_NB) == 0) {
        env.lock(fd, LOCK_UN);
        return false;
    }
    return errno == EWOULDBLOCK;
}

void write_holder(Env& env, int fd) {
    const std::string text = std::to_string(getpid()) + "\n";
    if (env.ftruncate(fd, 0) != 0 || env.pwrite(fd, text.data(), text.size(), 0) < 0) {
        // The pid is only a courtesy for whoever waits; the lock holds without it.
    }
}

}  // namespace

void set_folder_lock_policy(FolderLockPolicy p) {
    Env::posix().set_folder_lock_policy(std::move(p));
}

FolderLockPolicy folder_lock_policy() {
    return Env::posix().folder_lock_policy();
}

FolderLock::FolderLock(Env& env, const std::string& folder, bool read_only) : env_(env) {
    const std::string path = folder + "/lock";
    fd_ = env_.open(path, kLockFileFlags, 0600);
    if (fd_ < 0) {
        const int err = errno;
        if (read_only && (err == EROFS || err == EACCES)) {
            // flock needs no write access: whoever writes the folder through
            // another mount still keeps out while we read.
            fd_ = env_.open(path, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0);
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
    if (env_.fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) {
        env_.close(fd_);
        fd_ = -1;
        STOWBOX_THROW_MSG(failed, ELOOP, "the repository lock " + path + " is not a file");
    }
    waiters_fd_ = open_beside(env_, folder, kWaitersFile);
    try {
        wait_for_lock(folder);
    } catch (...) {
        release();
        throw;
    }
    write_holder(env_, fd_);
}

void FolderLock::wait_for_lock(const std::string& folder) {
    const FolderLockPolicy p = env_.folder_lock_policy();
    bool told = false;
    bool announced = false;
    while (env_.lock(fd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            STOWBOX_THROW_MSG(os_error, errno, "cannot lock the repository folder " + folder);
        const pid_t holder = read_holder(env_, fd_);
        if (!p.wait) throw FolderBusy(folder, holder, STOWBOX_MODULE, __LINE__);
        if (!told && p.on_wait) p.on_wait(folder, holder);
        told = true;
        // Says so to the holder, who may give the folder up; retried while
        // the holder is looking (it takes the waiters' lock for an instant).
        if (!announced && waiters_fd_ >= 0)
            announced = env_.lock(waiters_fd_, LOCK_SH | LOCK_NB) == 0;
        if (interruption_requested()) STOWBOX_THROW(stopped, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (announced) env_.lock(waiters_fd_, LOCK_UN);
}

void FolderLock::release() {
    if (waiters_fd_ >= 0) env_.close(waiters_fd_);
    if (fd_ >= 0) env_.close(fd_);  // closing drops the lock
    waiters_fd_ = fd_ = -1;
}

FolderLock::~FolderLock() {
    release();
}

bool FolderLock::others_waiting() const {
    return waiters_on(env_, waiters_fd_);
}

bool FolderLock::has_waiters(Env& env, const std::string& folder) {
    const int fd = open_beside(env, folder, kWaitersFile);
    const bool waiting = waiters_on(env, fd);
    if (fd >= 0) env.close(fd);
    return waiting;
}

bool FolderLock::is_free(Env& env, const std::string& folder) {
    const int fd = open_beside(env, folder, "lock");
    if (fd < 0) return true;  // nobody can hold what is not there
    const bool free = env.lock(fd, LOCK_SH | LOCK_NB) == 0;
    env.close(fd);
    return free;
}

}  // namespace backup
