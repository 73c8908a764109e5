/*
 * Implements PosixEnv as thin forwards to the system calls, plus the folder-lock policy that every
 * Env keeps under its own mutex. The methods that do more are read_folder, sync_folder, read_link
 * and real_path, which open, use and release a resource and report failure as an error number or
 * an empty string. Env::posix() hands out one PosixEnv shared by the whole process.
 */
#include "src/platform/env.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/falloc.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string_view>

namespace backup {

// Function-local static: built on first use, thread-safely, and kept until exit.
Env& Env::posix() {
    static PosixEnv env;
    return env;
}

// Returned by value under the mutex, so a caller never reads a policy that set_folder_lock_policy
// is replacing.
FolderLockPolicy Env::folder_lock_policy() const {
    std::lock_guard<std::mutex> lock(policy_mutex_);
    return policy_;
}

void Env::set_folder_lock_policy(FolderLockPolicy policy) {
    std::lock_guard<std::mutex> lock(policy_mutex_);
    policy_ = std::move(policy);
}

int PosixEnv::open(const std::string& path, int flags, mode_t mode) {
    return ::open(path.c_str(), flags, mode);
}

int PosixEnv::stat(const std::string& path, struct stat* st) {
    return ::stat(path.c_str(), st);
}

int PosixEnv::lstat(const std::string& path, struct stat* st) {
    return ::lstat(path.c_str(), st);
}

int PosixEnv::rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str());
}

int PosixEnv::unlink(const std::string& path) {
    return ::unlink(path.c_str());
}

int PosixEnv::mkdir(const std::string& path, mode_t mode) {
    return ::mkdir(path.c_str(), mode);
}

int PosixEnv::read_folder(const std::string& folder, std::vector<std::string>& names) {
    // The unique_ptr deleter runs closedir on every return path once opendir succeeds.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir) return errno;
    while (const dirent* entry = ::readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        // Names are appended, so whatever names already held stays in front of them.
        if (name != "." && name != "..") names.emplace_back(name);
    }
    return 0;
}

int PosixEnv::sync_folder(const std::string& folder) {
    // O_DIRECTORY makes the open fail with ENOTDIR for anything but a folder.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return errno;
    // errno is taken before close, which could overwrite it.
    const int rc = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return rc;
}

int PosixEnv::read_link(const std::string& path, std::string& target) {
    // readlink neither adds a NUL nor reports truncation, so a result that fills the buffer is
    // retried at double size: a 300-byte target fills 256, then fits in 512.
    std::string buffer(256, '\0');
    while (true) {
        const ssize_t n = ::readlink(path.c_str(), buffer.data(), buffer.size());
        if (n < 0) return errno;
        if (static_cast<size_t>(n) < buffer.size()) {
            target.assign(buffer.data(), static_cast<size_t>(n));
            return 0;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::string PosixEnv::real_path(const std::string& path) {
    // A null buffer makes realpath allocate the result with malloc, hence free below; on failure
    // errno stays as realpath set it.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string out(resolved);
    std::free(resolved);
    return out;
}

int PosixEnv::close(int fd) {
    return ::close(fd);
}

int PosixEnv::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

int PosixEnv::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

int PosixEnv::allocate(int fd, off_t offset, off_t length) {
    // posix_fallocate returns the error number instead of setting errno.
    return ::posix_fallocate(fd, offset, length);
}

int PosixEnv::punch_hole(int fd, off_t offset, off_t length) {
    // Frees the range's blocks while the file keeps its size; Linux requires KEEP_SIZE together
    // with PUNCH_HOLE.
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

ssize_t PosixEnv::read(int fd, void* bytes, size_t length) {
    return ::read(fd, bytes, length);
}

ssize_t PosixEnv::write(int fd, const void* bytes, size_t length) {
    return ::write(fd, bytes, length);
}

ssize_t PosixEnv::pread(int fd, void* bytes, size_t length, off_t offset) {
    return ::pread(fd, bytes, length, offset);
}

ssize_t PosixEnv::pwrite(int fd, const void* bytes, size_t length, off_t offset) {
    return ::pwrite(fd, bytes, length, offset);
}

int PosixEnv::fsync(int fd) {
    return ::fsync(fd);
}

int PosixEnv::start_writeback(int fd, off_t offset, off_t length) {
    // Only queues the dirty pages for writing and returns, waiting for no completion and flushing
    // no metadata.
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

int PosixEnv::lock(int fd, int operation) {
    return ::flock(fd, operation);
}

void* PosixEnv::map(size_t length, int protection, int fd, off_t offset) {
    // Shared mapping at an address the kernel picks, so stores reach the file; failure returns
    // MAP_FAILED, not null.
    return ::mmap(nullptr, length, protection, MAP_SHARED, fd, offset);
}

int PosixEnv::unmap(void* address, size_t length) {
    return ::munmap(address, length);
}

int PosixEnv::sync_map(void* address, size_t length) {
    // MS_SYNC returns only after the mapped pages are written.
    return ::msync(address, length, MS_SYNC);
}

int PosixEnv::openat(int folder, const std::string& name, int flags, mode_t mode) {
    return ::openat(folder, name.c_str(), flags, mode);
}

int PosixEnv::fstatat(int folder, const std::string& name, struct stat* st, int flags) {
    return ::fstatat(folder, name.c_str(), st, flags);
}

int PosixEnv::mkdirat(int folder, const std::string& name, mode_t mode) {
    return ::mkdirat(folder, name.c_str(), mode);
}

int PosixEnv::renameat(int from_folder, const std::string& from, int to_folder,
                       const std::string& to) {
    return ::renameat(from_folder, from.c_str(), to_folder, to.c_str());
}

int PosixEnv::unlinkat(int folder, const std::string& name, int flags) {
    return ::unlinkat(folder, name.c_str(), flags);
}

int PosixEnv::symlinkat(const std::string& target, int folder, const std::string& name) {
    return ::symlinkat(target.c_str(), folder, name.c_str());
}

int PosixEnv::futimens(int fd, const struct timespec times[2]) {
    return ::futimens(fd, times);
}

int PosixEnv::utimensat(int folder, const std::string& name, const struct timespec times[2],
                        int flags) {
    return ::utimensat(folder, name.c_str(), times, flags);
}

int PosixEnv::fchmod(int fd, mode_t mode) {
    return ::fchmod(fd, mode);
}

int PosixEnv::fchown(int fd, uid_t owner, gid_t group) {
    return ::fchown(fd, owner, group);
}

int PosixEnv::fchownat(int folder, const std::string& name, uid_t owner, gid_t group,
                       int flags) {
    return ::fchownat(folder, name.c_str(), owner, group, flags);
}

ssize_t PosixEnv::llistxattr(const std::string& path, char* names, size_t size) {
    return ::llistxattr(path.c_str(), names, size);
}

ssize_t PosixEnv::lgetxattr(const std::string& path, const std::string& name, void* value,
                            size_t size) {
    return ::lgetxattr(path.c_str(), name.c_str(), value, size);
}

int PosixEnv::fsetxattr(int fd, const std::string& name, const void* value, size_t size,
                        int flags) {
    return ::fsetxattr(fd, name.c_str(), value, size, flags);
}

bool PosixEnv::process_exists(pid_t pid) {
    // Signal 0 sends nothing and only checks; EPERM means the process exists under another user,
    // so only ESRCH counts as absent.
    return ::kill(pid, 0) == 0 || errno != ESRCH;
}

}  // namespace backup
