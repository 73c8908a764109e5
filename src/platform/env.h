// The one seam between the program and the operating system, in the manner
// of LevelDB's Env: files by path and by descriptor, mapped files, folder
// descriptors (the *at calls a restore makes), locks and the folder lock's
// policy. PosixEnv is the operating system; a test derives from it, overrides
// the calls it wants to watch or fail, and hands its instance down instead.
// Env::posix() is for the top only (the fronts, the agent, tests' fixtures);
// everything below takes the Env it is given.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <time.h>

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

#include "src/platform/folder_lock_policy.h"

namespace backup {

// Each call returns what its POSIX namesake returns and leaves errno as that
// call does; allocate returns the error number, as posix_fallocate does, and
// so do the calls documented as "0 or the error number".
class Env {
  public:
    Env() = default;
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    virtual ~Env() = default;

    // The operating system, for the top of the program only.
    static Env& posix();

    // Files by path.
    virtual int open(const std::string& path, int flags, mode_t mode) = 0;
    virtual int stat(const std::string& path, struct stat* st) = 0;
    virtual int lstat(const std::string& path, struct stat* st) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int unlink(const std::string& path) = 0;
    virtual int mkdir(const std::string& path, mode_t mode) = 0;
    // The names in `folder` but "." and "..", in the folder's order: 0 or the
    // error number of opening it.
    virtual int read_folder(const std::string& folder, std::vector<std::string>& names) = 0;
    // Flushes a folder's entries to the device: 0 or the error number of
    // opening or flushing it.
    virtual int sync_folder(const std::string& folder) = 0;
    // The target bytes of the link at `path`: 0 or the error number.
    virtual int read_link(const std::string& path, std::string& target) = 0;
    // The path with every link resolved; empty (errno set) on failure.
    virtual std::string real_path(const std::string& path) = 0;

    // Open descriptors.
    virtual int close(int fd) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int allocate(int fd, off_t offset, off_t length) = 0;
    virtual int punch_hole(int fd, off_t offset, off_t length) = 0;
    virtual ssize_t read(int fd, void* bytes, size_t length) = 0;
    virtual ssize_t write(int fd, const void* bytes, size_t length) = 0;
    virtual ssize_t pread(int fd, void* bytes, size_t length, off_t offset) = 0;
    virtual ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) = 0;
    virtual int fsync(int fd) = 0;
    // Starts writing [offset, offset + length) to the disk without waiting
    // (sync_file_range); a hint, so its failure is only returned.
    virtual int start_writeback(int fd, off_t offset, off_t length) = 0;
    // flock(2): LOCK_SH, LOCK_EX or LOCK_UN, with LOCK_NB.
    virtual int lock(int fd, int operation) = 0;

    // Shared mappings of open files.
    virtual void* map(size_t length, int protection, int fd, off_t offset) = 0;
    virtual int unmap(void* address, size_t length) = 0;
    virtual int sync_map(void* address, size_t length) = 0;

    // Names inside a folder held open by descriptor, so a folder renamed or
    // replaced by a link meanwhile is never written through.
    virtual int openat(int folder, const std::string& name, int flags, mode_t mode) = 0;
    virtual int fstatat(int folder, const std::string& name, struct stat* st, int flags) = 0;
    virtual int mkdirat(int folder, const std::string& name, mode_t mode) = 0;
    virtual int renameat(int from_folder, const std::string& from, int to_folder,
                         const std::string& to) = 0;
    virtual int unlinkat(int folder, const std::string& name, int flags) = 0;
    virtual int symlinkat(const std::string& target, int folder, const std::string& name) = 0;
    virtual int futimens(int fd, const struct timespec times[2]) = 0;
    virtual int utimensat(int folder, const std::string& name, const struct timespec times[2],
                          int flags) = 0;
    virtual int fchmod(int fd, mode_t mode) = 0;
    virtual int fchown(int fd, uid_t owner, gid_t group) = 0;
    virtual int fchownat(int folder, const std::string& name, uid_t owner, gid_t group,
                         int flags) = 0;

    // Extended attributes: of an entry by path without following a link
    // (llistxattr, lgetxattr) and of an open descriptor (fsetxattr).
    virtual ssize_t llistxattr(const std::string& path, char* names, size_t size) = 0;
    virtual ssize_t lgetxattr(const std::string& path, const std::string& name, void* value,
                              size_t size) = 0;
    virtual int fsetxattr(int fd, const std::string& name, const void* value, size_t size,
                          int flags) = 0;

    // Whether a process of this id exists (kill(pid, 0) succeeds or is
    // refused for want of permission).
    virtual bool process_exists(pid_t pid) = 0;

    // How folder locks taken through this Env wait; the front sets it once
    // before the first open.
    FolderLockPolicy folder_lock_policy() const;
    void set_folder_lock_policy(FolderLockPolicy policy);

  private:
    mutable std::mutex policy_mutex_;
    FolderLockPolicy policy_;
};

class PosixEnv : public Env {
  public:
    int open(const std::string& path, int flags, mode_t mode) override;
    int stat(const std::string& path, struct stat* st) override;
    int lstat(const std::string& path, struct stat* st) override;
    int rename(const std::string& from, const std::string& to) override;
    int unlink(const std::string& path) override;
    int mkdir(const std::string& path, mode_t mode) override;
    int read_folder(const std::string& folder, std::vector<std::string>& names) override;
    int sync_folder(const std::string& folder) override;
    int read_link(const std::string& path, std::string& target) override;
    std::string real_path(const std::string& path) override;

    int close(int fd) override;
    int fstat(int fd, struct stat* st) override;
    int ftruncate(int fd, off_t length) override;
    int allocate(int fd, off_t offset, off_t length) override;
    int punch_hole(int fd, off_t offset, off_t length) override;
    ssize_t read(int fd, void* bytes, size_t length) override;
    ssize_t write(int fd, const void* bytes, size_t length) override;
    ssize_t pread(int fd, void* bytes, size_t length, off_t offset) override;
    ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) override;
    int fsync(int fd) override;
    int start_writeback(int fd, off_t offset, off_t length) override;
    int lock(int fd, int operation) override;

    void* map(size_t length, int protection, int fd, off_t offset) override;
    int unmap(void* address, size_t length) override;
    int sync_map(void* address, size_t length) override;

    int openat(int folder, const std::string& name, int flags, mode_t mode) override;
    int fstatat(int folder, const std::string& name, struct stat* st, int flags) override;
    int mkdirat(int folder, const std::string& name, mode_t mode) override;
    int renameat(int from_folder, const std::string& from, int to_folder,
                 const std::string& to) override;
    int unlinkat(int folder, const std::string& name, int flags) override;
    int symlinkat(const std::string& target, int folder, const std::string& name) override;
    int futimens(int fd, const struct timespec times[2]) override;
    int utimensat(int folder, const std::string& name, const struct timespec times[2],
                  int flags) override;
    int fchmod(int fd, mode_t mode) override;
    int fchown(int fd, uid_t owner, gid_t group) override;
    int fchownat(int folder, const std::string& name, uid_t owner, gid_t group,
                 int flags) override;

    ssize_t llistxattr(const std::string& path, char* names, size_t size) override;
    ssize_t lgetxattr(const std::string& path, const std::string& name, void* value,
                      size_t size) override;
    int fsetxattr(int fd, const std::string& name, const void* value, size_t size,
                  int flags) override;

    bool process_exists(pid_t pid) override;
};

// An open descriptor of an Env, closed through it when it goes.
class EnvFd {
  public:
    EnvFd(Env& env, int fd) : env_(&env), fd_(fd) {}
    ~EnvFd() { reset(); }
    EnvFd(EnvFd&& other) noexcept : env_(other.env_), fd_(other.release()) {}
    EnvFd& operator=(EnvFd&& other) noexcept {
        if (this != &other) {
            reset();
            env_ = other.env_;
            fd_ = other.release();
        }
        return *this;
    }
    EnvFd(const EnvFd&) = delete;
    EnvFd& operator=(const EnvFd&) = delete;

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now: 0, or -1 with errno as close left it.
    int reset() {
        if (fd_ < 0) return 0;
        return env_->close(release());
    }

  private:
    Env* env_;
    int fd_;
};

}  // namespace backup
