// The one reader and writer of large files: a file and a single movable view
// of up to 64 MiB mapped into memory. Used by one thread at a time, but for
// the calls that say otherwise (they never touch the view). Every
// system call goes through the FileSystem it was given (the OS by default).
#pragma once

#include <cstddef>
#include <cstdint>

#include "rtl/tstring.h"
#include "src/base/status.h"
#include "src/platform/file_system.h"

namespace backup {

inline constexpr uint64_t kMaxView = 0x4000000;  // 64 MiB per access

class MappedFile {
  public:
    explicit MappedFile(FileSystem& fs = posix_file_system()) : fs_(&fs) {}
    ~MappedFile() { close(); }
    MappedFile(MappedFile&& other) noexcept;
    MappedFile& operator=(MappedFile&& other) noexcept;
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // The opens never throw: a failure is reported and returned, naming the
    // path, with the system error (os_error) or as failed for a file that is
    // not a regular one.
    Status open(const std::string& path, bool writable);
    // Takes over `fd`, already open on `path` (with write access when
    // `writable`); refuses, closing it, anything but a regular file.
    Status adopt(int fd, const std::string& path, bool writable);

    // Repository files are never reached through a link (another user may
    // plant one in a shared folder).
    enum class Create { never, if_missing, exclusive };
    Status open_unlinked(const std::string& path, bool writable, Create create);
    void close();
    bool is_open() const { return fd_ >= 0; }

    void flush();
    // Lets the disk start on written bytes now, so that the flush at the end
    // does not wait for all of them at once.
    void start_writeback(uint64_t offset, uint64_t length);
    // Growth reserves the new space unless told not to (a restore that
    // leaves runs of zeros as holes).
    enum class Reserve { space, none };
    uint64_t set_size(uint64_t new_length, Reserve reserve = Reserve::space);
    uint64_t grow(uint64_t delta) { return set_size(file_length_ + delta); }
    // Gives the blocks of [offset, offset + length) back to the file system;
    // the range reads as zeros and the size stays. False where unsupported.
    bool punch_hole(uint64_t offset, uint64_t length);

    // Address of [offset, offset + length) or null (too long, past the end).
    uint8_t* pointer(uint64_t offset, uint64_t length);
    void read(uint64_t offset, void* destination, uint64_t length);
    // Like read, but never through the view: several threads may call it at
    // once. Fails with mapped_io_error where the file ends early.
    void read_shared(uint64_t offset, void* destination, uint64_t length) const;
    void write(uint64_t offset, const void* source, uint64_t length);
    // Like write, but always through the page cache and never through the
    // view: several threads may call it at once, for ranges of their own.
    void write_through(uint64_t offset, const void* source, uint64_t length) const;
    // Like write_through, for a range the caller has reserved inside the
    // file: it reads nothing that set_size changes, so another thread may
    // grow the file meanwhile.
    void write_reserved(uint64_t offset, const void* source, uint64_t length) const;
    // Whether the file's size, modification time or change time differ from
    // what they were when it was opened: then it was written meanwhile (a
    // file that cannot be examined any more counts as changed).
    bool changed_since_open() const;
    // True when nothing can be read at `offset`: the file ends there. Throws
    // mapped_io_error when it cannot be read.
    bool ends_at(uint64_t offset) const;
    // For a file whose reported size is not its length (/proc, /sys, some
    // FUSE files): reads it from its start to its end into a file in memory,
    // which it serves from then on, read-only. False when the file changed
    // while it was read. Throws os_error when it cannot be read or kept.
    bool read_to_end();
    // The open descriptor (for SEEK_DATA / SEEK_HOLE), or -1.
    int descriptor() const { return fd_; }

    const std::string& path() const { return path_; }
    uint64_t size() const { return file_length_; }
    bool writable() const { return writable_; }

  private:
    Status open_with(const std::string& path, bool writable, int flags);
    void unmap_view();

    // What fstat said at the open, for changed_since_open.
    struct Seen {
        off_t size = 0;
        timespec mtime{}, ctime{};
        bool operator==(const Seen& o) const;
    };
    static Seen seen_in(const struct stat& st);

    FileSystem* fs_;
    int fd_ = -1;
    Seen opened_;
    uint8_t* view_ = nullptr;
    uint64_t view_offset_ = 0;
    uint32_t view_length_ = 0;
    uint64_t file_length_ = 0;
    bool writable_ = false;
    std::string path_;
};

}  // namespace backup
