// The file-system seam of the storage layer, in the manner of LevelDB's Env:
// every call the store makes on packs, indexes and their temporary files
// (open, size, map, write, flush, rename, truncate, punch) goes through one
// FileSystem. PosixFileSystem is the operating system itself and the default
// everywhere; a test derives from it, overrides the calls it wants to watch
// or fail, and hands its instance to the object under test.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace backup {

// Each call returns what its POSIX namesake returns and leaves errno as that
// call does; allocate returns the error number, as posix_fallocate does.
class FileSystem {
  public:
    FileSystem() = default;
    FileSystem(const FileSystem&) = delete;
    FileSystem& operator=(const FileSystem&) = delete;
    virtual ~FileSystem() = default;

    virtual int open(const std::string& path, int flags, mode_t mode) = 0;
    virtual int close(int fd) = 0;
    virtual int fstat(int fd, struct stat* st) = 0;
    virtual int ftruncate(int fd, off_t length) = 0;
    virtual int allocate(int fd, off_t offset, off_t length) = 0;
    virtual int punch_hole(int fd, off_t offset, off_t length) = 0;
    virtual ssize_t pread(int fd, void* bytes, size_t length, off_t offset) = 0;
    virtual ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) = 0;
    virtual int fsync(int fd) = 0;
    // Starts writing [offset, offset + length) to the disk without waiting
    // (sync_file_range); a hint, so its failure is only returned.
    virtual int start_writeback(int fd, off_t offset, off_t length) = 0;
    virtual void* map(size_t length, int protection, int fd, off_t offset) = 0;
    virtual int unmap(void* address, size_t length) = 0;
    virtual int sync_map(void* address, size_t length) = 0;
    virtual int rename(const std::string& from, const std::string& to) = 0;
    virtual int unlink(const std::string& path) = 0;
    // 0, or the error number of opening or flushing the folder.
    virtual int sync_folder(const std::string& folder) = 0;
};

class PosixFileSystem : public FileSystem {
  public:
    int open(const std::string& path, int flags, mode_t mode) override;
    int close(int fd) override;
    int fstat(int fd, struct stat* st) override;
    int ftruncate(int fd, off_t length) override;
    int allocate(int fd, off_t offset, off_t length) override;
    int punch_hole(int fd, off_t offset, off_t length) override;
    ssize_t pread(int fd, void* bytes, size_t length, off_t offset) override;
    ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) override;
    int fsync(int fd) override;
    int start_writeback(int fd, off_t offset, off_t length) override;
    void* map(size_t length, int protection, int fd, off_t offset) override;
    int unmap(void* address, size_t length) override;
    int sync_map(void* address, size_t length) override;
    int rename(const std::string& from, const std::string& to) override;
    int unlink(const std::string& path) override;
    int sync_folder(const std::string& folder) override;
};

// The operating system, shared by every store that was given no other.
FileSystem& posix_file_system();

}  // namespace backup
