/*
 * Sits between SQLite and the real files, encrypting each database page and each page image in the
 * rollback journal under its page number. MainDbFile learns the page size from page 1 through the
 * cipher and caches it; whole aligned pages are decrypted in place, and other reads go through the
 * pages that contain them. JournalFile remembers a four-byte page number just read or written, so
 * that the page-sized record after it is ciphered under that number.
 */
#include "src/catalogue/codec_files.h"

#include <algorithm>
#include <cstring>

namespace backup {
namespace {

uint32_t page_number(sqlite3_int64 offset, uint32_t page_size) {
    // Pages count from 1: with 4096-byte pages, offset 0 is page 1 and offset 8192 is page 3.
    return static_cast<uint32_t>(offset / page_size) + 1;
}

uint32_t big_endian_u32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

int real_read(sqlite3_file* real, void* out, int amount, sqlite3_int64 offset) {
    return real->pMethods->xRead(real, out, amount, offset);
}

int real_write(sqlite3_file* real, const void* in, int amount, sqlite3_int64 offset) {
    return real->pMethods->xWrite(real, in, amount, offset);
}

}  // namespace

MainDbFile::MainDbFile(sqlite3_file* real, std::shared_ptr<const PageCipher> cipher)
    : real_(real), cipher_(std::move(cipher)) {}

uint32_t MainDbFile::page_size() {
    if (page_size_ == 0) {
        uint8_t first[32];
        if (real_read(real_, first, sizeof first, 0) == SQLITE_OK) {
            // Stays 0 when the read fails or page1_size gives 0, so the next call tries again.
            page_size_ = cipher_->page1_size(first);
        }
    }
    return page_size_;
}

int MainDbFile::read(uint8_t* out, int amount, sqlite3_int64 offset) {
    const uint32_t size = page_size();
    if (size == 0) {
        // An empty file (a new database) or one that is no database under
        // this key: the raw bytes, which SQLite rejects unless there are none.
        return real_read(real_, out, amount, offset);
    }
    if (static_cast<uint32_t>(amount) == size && offset % size == 0) {
        const int rc = real_read(real_, out, amount, offset);
        if (rc == SQLITE_OK) cipher_->decrypt(page_number(offset, size), out, size);
        return rc;
    }
    return read_through_pages(out, amount, offset, size);
}

// SQLite reads parts of page 1 (the 100-byte header, the change counter):
// those come from the whole page, decrypted.
int MainDbFile::read_through_pages(uint8_t* out, int amount, sqlite3_int64 offset, uint32_t size) {
    // Example: reading 4 bytes at offset 24 with 4096-byte pages reads page 1 whole, decrypts it
    // and copies bytes 24 to 27.
    page_.resize(size);
    while (amount > 0) {
        const sqlite3_int64 start = offset - offset % size;
        const size_t skip = static_cast<size_t>(offset - start);
        const size_t take = std::min<size_t>(static_cast<size_t>(amount), size - skip);
        const int rc = real_read(real_, page_.data(), static_cast<int>(size), start);
        if (rc != SQLITE_OK) {
            // SQLite expects the unread rest of the buffer to be zeroed on a short read; the
            // memset covers everything still left from out onwards.
            if (rc == SQLITE_IOERR_SHORT_READ) std::memset(out, 0, static_cast<size_t>(amount));
            return rc;
        }
        cipher_->decrypt(page_number(start, size), page_.data(), size);
        std::memcpy(out, page_.data() + skip, take);
        out += take;
        offset += static_cast<sqlite3_int64>(take);
        amount -= static_cast<int>(take);
    }
    return SQLITE_OK;
}

int MainDbFile::write(const uint8_t* in, int amount, sqlite3_int64 offset) {
    // SQLite writes a rollback-mode database in whole pages only.
    if (!is_page_size(amount) || offset % amount != 0) return SQLITE_IOERR_WRITE;
    const uint32_t size = static_cast<uint32_t>(amount);
    // The encryption works on a copy in page_, leaving the caller's const buffer as it was.
    page_.assign(in, in + size);
    cipher_->encrypt(page_number(offset, size), page_.data(), size);
    const int rc = real_write(real_, page_.data(), amount, offset);
    // Each successful write sets the cached size, so a new database learns its size from the first
    // page it writes.
    if (rc == SQLITE_OK) page_size_ = size;
    return rc;
}

int MainDbFile::truncate(sqlite3_int64 size) {
    const int rc = real_->pMethods->xTruncate(real_, size);
    if (size == 0) page_size_ = 0;  // the next page 1 may have another size
    return rc;
}

JournalFile::JournalFile(sqlite3_file* real, std::shared_ptr<const PageCipher> cipher)
    : real_(real), cipher_(std::move(cipher)) {}

bool JournalFile::is_page_image(int amount, sqlite3_int64 offset) const {
    return record_page_ != 0 && offset == image_offset_ && is_page_size(amount);
}

void JournalFile::note(const uint8_t* bytes, int amount, sqlite3_int64 offset, bool done) {
    if (done && amount == 4) {
        // In a rollback journal each page record begins with its page number as four big-endian
        // bytes, followed by the page image, whose offset is remembered here.
        record_page_ = big_endian_u32(bytes);
        image_offset_ = offset + 4;
    } else {
        // Any other access ends the pairing, so only the access right after the number is treated
        // as an image.
        record_page_ = 0;
        image_offset_ = -1;
    }
}

int JournalFile::read(uint8_t* out, int amount, sqlite3_int64 offset) {
    const int rc = real_read(real_, out, amount, offset);
    if (rc == SQLITE_OK && is_page_image(amount, offset)) {
        cipher_->decrypt(record_page_, out, static_cast<size_t>(amount));
    }
    // note sees the decrypted bytes; for a four-byte read these are the page number itself, since
    // only page-sized images are ciphered.
    note(out, amount, offset, rc == SQLITE_OK);
    return rc;
}

int JournalFile::write(const uint8_t* in, int amount, sqlite3_int64 offset) {
    int rc;
    if (is_page_image(amount, offset)) {
        page_.assign(in, in + amount);
        cipher_->encrypt(record_page_, page_.data(), page_.size());
        rc = real_write(real_, page_.data(), amount, offset);
    } else {
        rc = real_write(real_, in, amount, offset);
    }
    note(in, amount, offset, rc == SQLITE_OK);
    return rc;
}

}  // namespace backup
