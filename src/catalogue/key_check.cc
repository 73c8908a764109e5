/*
 * Decides whether a cipher opens a catalogue from its raw bytes, read through Env without SQLite.
 * check_key sizes the database, reads its first 32 bytes so PageCipher::page1_size can tell the
 * page size, then reads and decrypts all of page 1. When that does not fit, journal_page1_fits
 * scans the "-journal" file for a record of page 1 and decrypts that image instead. ReadOnlyFile
 * keeps the errno of a failed open, fstat or read, and check_key checks it before the journal
 * fallback.
 */
#include "src/catalogue/key_check.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <vector>

#include "src/platform/env.h"

namespace backup {
namespace {

// The first 8 bytes of every journal segment header; a segment that does not start with them ends
// the scan.
constexpr uint8_t kJournalMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};

class ReadOnlyFile {
  public:
    ReadOnlyFile(Env& env, const std::string& path)
        : env_(env), fd_(env, env.open(path, O_RDONLY | O_CLOEXEC, 0)) {
        // errno is taken straight after the open, before any other call can overwrite it.
        if (!fd_.valid()) error_ = errno;
    }

    bool is_open() const { return fd_.valid(); }
    // The error number of the open or of a read that failed; 0 when none did.
    int error() const { return error_; }

    // -1 unless a regular file.
    int64_t size() {
        struct stat st {};
        // A failed fstat sets error_, so check_key reports unreadable; a directory or device gives
        // -1 with error_ still 0.
        if (env_.fstat(fd_.get(), &st) != 0) error_ = errno;
        return error_ == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    }

    // Exactly `size` bytes at `offset`, or false (the file ended or a read failed).
    bool read_at(uint8_t* out, size_t size, int64_t offset) {
        while (size > 0) {
            const ssize_t n = env_.pread(fd_.get(), out, size, offset);
            // An interrupted read is retried at the same offset; n == 0 is end of file and returns
            // false without setting error_, so a short file is not a read error.
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) error_ = errno;
            if (n <= 0) return false;
            out += n;
            size -= static_cast<size_t>(n);
            offset += n;
        }
        return true;
    }

  private:
    Env& env_;
    EnvFd fd_;
    int error_ = 0;
};

uint32_t big_endian_u32(const uint8_t* p) {
    // For example bytes 00 00 10 00 give 4096.
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool page1_fits(std::vector<uint8_t>& page, const PageCipher& cipher) {
    // decrypt works in place, so on success the caller's vector holds the plaintext page.
    return page.size() >= 32 && cipher.decrypt(1, page.data(), page.size());
}

// The page 1 image of a rollback journal: segments of a sector-sized header
// (magic, record count, checksum seed, original size, sector size, page
// size) and records of page number, page image and checksum.
std::optional<std::vector<uint8_t>> journal_page1(ReadOnlyFile& journal) {
    const int64_t end = journal.size();
    uint8_t header[28];
    if (end < 0 || !journal.read_at(header, sizeof header, 0)) return std::nullopt;
    // Header bytes 20..23 hold the sector size and 24..27 the page size; both must be plausible
    // before any record is trusted.
    const uint32_t sector = big_endian_u32(header + 20);
    const uint32_t page_size = big_endian_u32(header + 24);
    if (sector < 32 || sector > 65536 || (sector & (sector - 1)) != 0 || !is_page_size(page_size)) {
        return std::nullopt;
    }
    // For page size 4096 a record is 4 + 4096 + 4 = 4104 bytes.
    const int64_t record_size = 4 + int64_t{page_size} + 4;
    for (int64_t at = 0; at + sector <= end;) {
        if (!journal.read_at(header, sizeof header, at) ||
            std::memcmp(header, kJournalMagic, sizeof kJournalMagic) != 0) {
            break;
        }
        const uint32_t count = big_endian_u32(header + 8);
        int64_t record = at + sector;
        // Records that would run past the end of the file, as in a torn journal, are not read.
        for (uint32_t i = 0; i < count && record + record_size <= end; ++i, record += record_size) {
            uint8_t number[4];
            if (!journal.read_at(number, 4, record)) return std::nullopt;
            // Records of other pages are skipped; the first record of page 1 wins.
            if (big_endian_u32(number) != 1) continue;
            std::vector<uint8_t> page(page_size);
            if (!journal.read_at(page.data(), page.size(), record + 4)) return std::nullopt;
            return page;
        }
        // A segment with a zero count stops the scan, so no later segment is examined.
        if (count == 0) break;
        // The next segment starts at the sector boundary after the last record reached: with
        // sector 512, at 0 and count 2 at page size 4096, record is 512 + 2 * 4104 = 8720, rounded
        // up to 9216.
        at = (record + sector - 1) / sector * sector;
    }
    return std::nullopt;
}

bool journal_page1_fits(Env& env, const std::string& path, const PageCipher& cipher) {
    // A journal that cannot be opened counts as no fit, which makes the result a mismatch.
    ReadOnlyFile journal(env, path + "-journal");
    if (!journal.is_open()) return false;
    std::optional<std::vector<uint8_t>> page = journal_page1(journal);
    return page && page1_fits(*page, cipher);
}

}  // namespace

KeyFit check_key(Env& env, const std::string& path, const PageCipher& cipher) {
    ReadOnlyFile db(env, path);
    // A missing file is a new database; any other open failure is left for SQLite to report.
    if (!db.is_open()) return db.error() == ENOENT ? KeyFit::no_pages : KeyFit::unreadable;
    const int64_t size = db.size();
    if (size < 0) return KeyFit::unreadable;
    if (size == 0) return KeyFit::no_pages;

    uint8_t first[32];
    bool fits = false;
    if (size >= static_cast<int64_t>(sizeof first) && db.read_at(first, sizeof first, 0)) {
        const uint32_t page_size = cipher.page1_size(first);
        std::vector<uint8_t> page(page_size);
        // page_size <= size makes sure the whole page 1 is in the file; a zero page size
        // short-circuits before the read.
        fits = page_size != 0 && page_size <= size && db.read_at(page.data(), page.size(), 0) &&
               page1_fits(page, cipher);
    }
    // Checked before the journal fallback so a failed read never turns into a mismatch; a file
    // under 32 bytes with no error goes on to the journal.
    if (db.error() != 0) return KeyFit::unreadable;
    return fits || journal_page1_fits(env, path, cipher) ? KeyFit::fits : KeyFit::mismatch;
}

KeyFit check_key(const std::string& path, const PageCipher& cipher) {
    return check_key(Env::posix(), path, cipher);
}

}  // namespace backup
