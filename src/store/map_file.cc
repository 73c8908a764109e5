/*
 * Wraps one open descriptor and at most one mapped view of it. Opens end in adopt, which accepts
 * only regular files and records size and times for changed_since_open. Small reads and writes
 * copy through the view that pointer maps or reuses, while large ones use pread and pwrite. The
 * const calls never touch the view, so several threads may use them at once. set_size drops the
 * view before changing the length, and read_to_end swaps the descriptor for an in-memory copy.
 */
#include "src/store/map_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <utility>
#include <vector>

#include "src/base/exception.h"
#include "src/platform/fault_guard.h"
#include "src/platform/report.h"
#include "src/platform/unique_fd.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

uint64_t granularity() {
    static const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    return page;
}

// Each of these means no room is left, so callers throw disk_full for them instead of os_error.
bool is_full(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG;
}

// Writes below this size go through the view. Reads at or above it that lie within the file use
// pread.
constexpr uint64_t kSmallWrite = 16 * 1024;
constexpr uint64_t kSmallRead = 16 * 1024;

}  // namespace

// fs_ is set first because the assignment closes this object through it before taking over the
// other's state.
MappedFile::MappedFile(MappedFile&& other) noexcept : fs_(other.fs_) {
    *this = std::move(other);
}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
    if (this != &other) {
        close();
        fs_ = other.fs_;
        fd_ = std::exchange(other.fd_, -1);
        opened_ = other.opened_;
        view_ = std::exchange(other.view_, nullptr);
        view_offset_ = std::exchange(other.view_offset_, 0);
        view_length_ = std::exchange(other.view_length_, 0);
        file_length_ = std::exchange(other.file_length_, 0);
        writable_ = std::exchange(other.writable_, false);
        path_ = std::move(other.path_);
    }
    return *this;
}

Status MappedFile::open(const std::string& path, bool writable) {
    return open_with(path, writable, writable ? O_CREAT : 0);
}

Status MappedFile::open_unlinked(const std::string& path, bool writable, Create create) {
    int flags = O_NOFOLLOW;
    if (create == Create::if_missing) flags |= O_CREAT;
    if (create == Create::exclusive) flags |= O_CREAT | O_EXCL;
    return open_with(path, writable, flags);
}

Status MappedFile::open_with(const std::string& path, bool writable, int flags) {
    close();
    const std::string native = path;
    // Non-blocking: a fifo put where a file was listed must not hang the open;
    // it is refused below as no regular file.
    flags |= (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    const int fd = fs_->open(native, flags, 0666);
    if (fd < 0) {
        const int err = errno;
        report_bug_code(STOWBOX_MODULE, __LINE__, err);
        return Status(os_error, err, "cannot open " + native);
    }
    return adopt(fd, path, writable);
}

Status MappedFile::adopt(int fd, const std::string& path, bool writable) {
    close();
    struct stat st {};
    if (fs_->fstat(fd, &st) != 0) {
        const int err = errno;
        fs_->close(fd);
        return Status(os_error, err, "cannot examine " + path);
    }
    // Anything else, a fifo or a directory included, is closed here and refused as failed.
    if (!S_ISREG(st.st_mode)) {
        const std::string message = path + " is not a regular file";
        report_bug(STOWBOX_MODULE, __LINE__, message.c_str());
        fs_->close(fd);
        return Status(failed, 0, message);
    }
    fd_ = fd;
    // Recorded so that changed_since_open can later compare the same fields.
    opened_ = seen_in(st);
    writable_ = writable;
    file_length_ = static_cast<uint64_t>(st.st_size);
    path_ = path;
    return ok;
}

void MappedFile::unmap_view() {
    // An unmap failure is only reported; the fields are reset either way, so a stale view is never
    // reused.
    if (view_ != nullptr && fs_->unmap(view_, view_length_) != 0)
        report_last_error(STOWBOX_MODULE, __LINE__);
    view_ = nullptr;
    view_offset_ = 0;
    view_length_ = 0;
}

void MappedFile::close() {
    unmap_view();
    if (fd_ >= 0 && fs_->close(fd_) != 0) report_last_error(STOWBOX_MODULE, __LINE__);
    fd_ = -1;
    file_length_ = 0;
    writable_ = false;
}

void MappedFile::flush() {
    // The view's dirty pages are written first, then fsync covers the file; either failure throws
    // os_error with errno.
    if (view_ != nullptr && fs_->sync_map(view_, view_length_) != 0) STOWBOX_THROW(os_error, errno);
    if (fd_ >= 0 && fs_->fsync(fd_) != 0) STOWBOX_THROW(os_error, errno);
}

void MappedFile::start_writeback(uint64_t offset, uint64_t length) {
    if (fd_ >= 0)
        fs_->start_writeback(fd_, static_cast<off_t>(offset), static_cast<off_t>(length));
}

uint64_t MappedFile::set_size(uint64_t new_length, Reserve reserve) {
    // For the same length there is no system call and the view is kept.
    if (new_length == file_length_) return file_length_;
    // The view was sized from the old length, so it is dropped and the next pointer call maps
    // afresh.
    unmap_view();
    const auto length = static_cast<off_t>(new_length);
    if (fs_->ftruncate(fd_, length) != 0) {
        const int err = errno;
        if (is_full(err)) STOWBOX_THROW(disk_full, 0);
        STOWBOX_THROW(os_error, err);
    }
    if (new_length > file_length_ && reserve == Reserve::space) {
        // Reserve the space now: a full disk must show here, not as a fault
        // while writing through the mapping later.
        const auto old_length = static_cast<off_t>(file_length_);
        const int err = fs_->allocate(fd_, old_length, length - old_length);
        // EOPNOTSUPP and EINVAL mean the file system cannot reserve space; the length set by
        // ftruncate stands without a reservation.
        if (err != 0 && err != EOPNOTSUPP && err != EINVAL) {
            // On any other failure the file goes back to its old length before the throw, so
            // file_length_ still matches it.
            if (fs_->ftruncate(fd_, old_length) != 0) report_last_error(STOWBOX_MODULE, __LINE__);
            if (is_full(err)) STOWBOX_THROW(disk_full, 0);
            STOWBOX_THROW(os_error, err);
        }
    }
    file_length_ = new_length;
    return file_length_;
}

bool MappedFile::punch_hole(uint64_t offset, uint64_t length) {
    if (length == 0) return true;
    return fs_->punch_hole(fd_, static_cast<off_t>(offset), static_cast<off_t>(length)) == 0;
}

uint8_t* MappedFile::pointer(uint64_t offset, uint64_t length) {
    if (length > kMaxView) {
        report_bug(STOWBOX_MODULE, __LINE__, "size 过大");
        return nullptr;
    }
    // Ordered so that nothing can overflow: offset is checked first, then length against what
    // remains.
    if (offset > file_length_ || length > file_length_ - offset) {
        report_bug(STOWBOX_MODULE, __LINE__, "超过文件大小");
        return nullptr;
    }
    // A request lying wholly inside the current view is served without remapping.
    if (view_ != nullptr && offset >= view_offset_ &&
        offset + length <= view_offset_ + view_length_)
        return view_ + (offset - view_offset_);

    unmap_view();
    if (file_length_ == 0) return nullptr;  // only zero-length requests reach here
    uint64_t start = 0;
    uint64_t span = file_length_;
    // A file up to kMaxView is mapped whole from offset 0. A longer one gets a window starting at
    // the page that holds offset, at least kMaxView long but clipped at the end of the file.
    // Example with 4096-byte pages and a 1 GiB file: offset 100000 and length 10 give start 98304
    // and a span of 64 MiB.
    if (file_length_ > kMaxView) {
        const uint64_t anchor =
            std::min(offset, file_length_ - 1);  // keeps an end-of-file view non-empty
        start = anchor - anchor % granularity();
        span = std::min(file_length_ - start, std::max(offset + length - start, kMaxView));
    }
    // offset - start is less than one page and length is at most kMaxView, which gives this bound.
    assert(span <= kMaxView + granularity());  // a view never outgrows one access plus alignment
    const int prot = writable_ ? (PROT_READ | PROT_WRITE) : PROT_READ;
    void* p = fs_->map(span, prot, fd_, static_cast<off_t>(start));
    if (p == MAP_FAILED) {
        report_last_error(STOWBOX_MODULE, __LINE__);
        STOWBOX_THROW(os_error, 0);
    }
    view_ = static_cast<uint8_t*>(p);
    view_offset_ = start;
    view_length_ = static_cast<uint32_t>(span);
    return view_ + (offset - view_offset_);
}

void MappedFile::read(uint64_t offset, void* destination, uint64_t length) {
    if (length == 0) return;
    // Large pieces come from the page cache by pread: through a mapping every
    // page costs a fault of its own, which made reading a source file cost
    // more than hashing it. Small ones reuse the view.
    if (length >= kSmallRead && length <= kMaxView && offset <= file_length_ &&
        length <= file_length_ - offset) {
        read_shared(offset, destination, length);
        return;
    }
    // Reached by small reads and by out-of-range or over-long ones; pointer reports the latter and
    // returns null, which is thrown as mapped_io_error.
    const uint8_t* p = pointer(offset, length);
    if (p == nullptr) STOWBOX_THROW(mapped_io_error, 0);
    guarded_copy(destination, p, length);
}

// A file that ends early (it shrank since it was opened) or cannot be read
// fails as a faulting copy from the view would: with mapped_io_error. Its
// os_code names a signal, so an errno is not passed on as one.
void MappedFile::read_shared(uint64_t offset, void* destination, uint64_t length) const {
    if (offset > file_length_ || length > file_length_ - offset) STOWBOX_THROW(mapped_io_error, 0);
    auto* bytes = static_cast<uint8_t*>(destination);
    for (uint64_t done = 0; done < length;) {
        const ssize_t n =
            fs_->pread(fd_, bytes + done, length - done, static_cast<off_t>(offset + done));
        // An interrupted call is retried; any other error, or a zero-byte read that means the file
        // ended early, throws.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) STOWBOX_THROW(mapped_io_error, 0);
        done += static_cast<uint64_t>(n);
    }
}

void MappedFile::write(uint64_t offset, const void* source, uint64_t length) {
    if (length == 0) return;
    if (length > kMaxView || offset > file_length_ || length > file_length_ - offset) {
        // pointer reports the bad range before the throw; its result is not used.
        pointer(offset, length);  // reports the bad range as a pointer request does
        STOWBOX_THROW(os_error, 0);
    }
    // Small pieces go through the view: a system call each would cost more
    // than they do. Large ones go through the page cache: storing through a
    // mapping faults in (and zeroes) every fresh page first, which costs more
    // than the copy itself. The view sees the same pages either way.
    if (length < kSmallWrite) {
        // After the range check above, pointer either returns an address or throws, so the copy
        // never gets null.
        guarded_copy(pointer(offset, length), source, length);
        return;
    }
    write_through(offset, source, length);
}

void MappedFile::write_through(uint64_t offset, const void* source, uint64_t length) const {
    if (length > file_length_ || offset > file_length_ - length) STOWBOX_THROW(os_error, 0);
    write_reserved(offset, source, length);
}

void MappedFile::write_reserved(uint64_t offset, const void* source, uint64_t length) const {
    const auto* bytes = static_cast<const uint8_t*>(source);
    // Loops because pwrite may write fewer bytes than asked for; EINTR is retried, and a return of
    // zero counts as EIO.
    for (uint64_t done = 0; done < length;) {
        const ssize_t n =
            fs_->pwrite(fd_, bytes + done, length - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            const int err = n < 0 ? errno : EIO;
            if (is_full(err)) STOWBOX_THROW(disk_full, 0);
            STOWBOX_THROW(os_error, err);
        }
        done += static_cast<uint64_t>(n);
    }
}

// Times are compared to the nanosecond, so a rewrite within the same second counts as a change
// where the file system keeps finer times.
bool MappedFile::Seen::operator==(const Seen& o) const {
    return size == o.size && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec &&
           ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

MappedFile::Seen MappedFile::seen_in(const struct stat& st) {
    return {st.st_size, st.st_mtim, st.st_ctim};
}

bool MappedFile::changed_since_open() const {
    struct stat st {};
    if (fd_ < 0 || fs_->fstat(fd_, &st) != 0) return true;
    return !(seen_in(st) == opened_);
}

bool MappedFile::ends_at(uint64_t offset) const {
    uint8_t byte = 0;
    for (;;) {
        // Reads one byte: zero bytes back means the file ends at offset, one byte means more
        // follows; EINTR is retried.
        const ssize_t n = fs_->pread(fd_, &byte, 1, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) STOWBOX_THROW(mapped_io_error, 0);
        return n == 0;
    }
}

bool MappedFile::read_to_end() {
    // The copy lives in an anonymous memory file, which is closed when copy goes out of scope
    // unless it is released below.
    UniqueFd copy(memfd_create("stowbox-read", MFD_CLOEXEC));
    if (!copy.valid()) STOWBOX_THROW_MSG(os_error, errno, "cannot keep what " + path_ + " holds");
    std::vector<uint8_t> piece(1 << 20);
    uint64_t length = 0;
    // Reads in 1 MiB pieces until pread returns zero, ignoring the size fstat reported.
    for (;;) {
        const ssize_t n = fs_->pread(fd_, piece.data(), piece.size(), static_cast<off_t>(length));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) STOWBOX_THROW_MSG(os_error, errno, "cannot read " + path_);
        if (n == 0) break;
        for (ssize_t done = 0; done < n;) {
            const ssize_t w = ::pwrite(copy.get(), piece.data() + done, static_cast<size_t>(n - done),
                                       static_cast<off_t>(length) + done);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) STOWBOX_THROW_MSG(os_error, w < 0 ? errno : EIO,
                                          "cannot keep what " + path_ + " holds");
            done += w;
        }
        length += static_cast<uint64_t>(n);
    }
    // Checked on the original descriptor, before close releases it.
    const bool steady = !changed_since_open();
    struct stat st {};
    if (::fstat(copy.get(), &st) != 0) STOWBOX_THROW(os_error, errno);
    const std::string path = path_;
    // close clears writable_, so the copy is served read-only from here on.
    close();
    fd_ = copy.release();
    // The copy's own stat becomes the baseline, so later changed_since_open calls compare against
    // the copy.
    opened_ = seen_in(st);
    // The length is the number of bytes actually read, not the size the original file reported.
    file_length_ = length;
    path_ = path;
    return steady;
}

}  // namespace backup
