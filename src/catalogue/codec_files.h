// The two kinds of file the codec VFS encrypts, above the real files of the
// default VFS: the main database and its rollback journal.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "src/catalogue/page_cipher.h"

namespace backup {

// Pages of the database file, page n at offset (n - 1) * page size.
class MainDbFile {
  public:
    MainDbFile(sqlite3_file* real, std::shared_ptr<const PageCipher> cipher);

    int read(uint8_t* out, int amount, sqlite3_int64 offset);
    int write(const uint8_t* in, int amount, sqlite3_int64 offset);
    int truncate(sqlite3_int64 size);

    const std::shared_ptr<const PageCipher>& cipher() const { return cipher_; }

  private:
    uint32_t page_size();
    int read_through_pages(uint8_t* out, int amount, sqlite3_int64 offset, uint32_t page_size);

    sqlite3_file* real_;
    std::shared_ptr<const PageCipher> cipher_;
    uint32_t page_size_ = 0;  // 0 until page 1 or a write tells it
    std::vector<uint8_t> page_;
};

// A rollback journal: plaintext headers, and records of a 4-byte big-endian
// page number, the page image (encrypted as that database page) and a
// checksum SQLite computes over the plaintext.
class JournalFile {
  public:
    JournalFile(sqlite3_file* real, std::shared_ptr<const PageCipher> cipher);

    int read(uint8_t* out, int amount, sqlite3_int64 offset);
    int write(const uint8_t* in, int amount, sqlite3_int64 offset);

  private:
    bool is_page_image(int amount, sqlite3_int64 offset) const;
    void note(const uint8_t* bytes, int amount, sqlite3_int64 offset, bool done);

    sqlite3_file* real_;
    std::shared_ptr<const PageCipher> cipher_;
    // A page image is the transfer right after a 4-byte page number; any
    // other transfer in between (a header, its record count) ends the record.
    uint32_t record_page_ = 0;
    sqlite3_int64 image_offset_ = -1;
    std::vector<uint8_t> page_;
};

}  // namespace backup
