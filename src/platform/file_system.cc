/*
 * Implements the PosixFileSystem methods as thin pass-throughs to POSIX and Linux calls. Each
 * returns the system call's own result unchanged, so callers read -1 and errno as the system
 * defines them, except allocate, which gives the error number itself as posix_fallocate does.
 */
#include "src/platform/file_system.h"

#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "src/platform/vos_posix.h"

namespace backup {

int PosixFileSystem::open(const std::string& path, int flags, mode_t mode) {
    return ::open(path.c_str(), flags, mode);
}

int PosixFileSystem::close(int fd) {
    return ::close(fd);
}

int PosixFileSystem::fstat(int fd, struct stat* st) {
    return ::fstat(fd, st);
}

int PosixFileSystem::ftruncate(int fd, off_t length) {
    return ::ftruncate(fd, length);
}

int PosixFileSystem::allocate(int fd, off_t offset, off_t length) {
    return ::posix_fallocate(fd, offset, length);
}

int PosixFileSystem::punch_hole(int fd, off_t offset, off_t length) {
    // Frees the blocks of the range but keeps the file's length, since Linux accepts a hole punch
    // only together with FALLOC_FL_KEEP_SIZE; the range later reads as zeros.
    return ::fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, offset, length);
}

int PosixFileSystem::start_writeback(int fd, off_t offset, off_t length) {
    // Only starts writing the dirty pages and does not wait or flush metadata, so durability still
    // needs fsync afterwards.
    return ::sync_file_range(fd, offset, length, SYNC_FILE_RANGE_WRITE);
}

ssize_t PosixFileSystem::pread(int fd, void* bytes, size_t length, off_t offset) {
    return ::pread(fd, bytes, length, offset);
}

ssize_t PosixFileSystem::pwrite(int fd, const void* bytes, size_t length, off_t offset) {
    return ::pwrite(fd, bytes, length, offset);
}

int PosixFileSystem::fsync(int fd) {
    return ::fsync(fd);
}

void* PosixFileSystem::map(size_t length, int protection, int fd, off_t offset) {
    // MAP_SHARED makes stores through the mapping reach the file, where sync_map can flush them; a
    // failure returns MAP_FAILED, not null.
    return ::mmap(nullptr, length, protection, MAP_SHARED, fd, offset);
}

int PosixFileSystem::unmap(void* address, size_t length) {
    return ::munmap(address, length);
}

int PosixFileSystem::sync_map(void* address, size_t length) {
    return ::msync(address, length, MS_SYNC);
}

int PosixFileSystem::rename(const std::string& from, const std::string& to) {
    return std::rename(from.c_str(), to.c_str());
}

int PosixFileSystem::unlink(const std::string& path) {
    return ::unlink(path.c_str());
}

int PosixFileSystem::sync_folder(const std::string& folder) {
    return vos::sync_directory(folder);
}

FileSystem& posix_file_system() {
    static PosixFileSystem system;
    return system;
}

}  // namespace backup
