// The catalogue's page format: every page AES-256-CBC encrypted with a key and
// an IV of its own, derived from the page number; no reserved bytes, no MAC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace backup {

using CatalogueKey = std::array<uint8_t, 32>;
using PageKey = std::array<uint8_t, 32>;
using PageIv = std::array<uint8_t, 16>;

// "SQLite format 3" and its terminating zero: the first 16 bytes of page 1.
extern const std::array<uint8_t, 16> kDatabaseMagic;

// SQLite page sizes: powers of two from 512 to 65536.
bool is_page_size(int64_t size);

// The page size that plaintext header bytes 16..23 announce, or 0 when they do
// not look like an SQLite header (then page 1 is in the older layout).
uint32_t header_page_size(const uint8_t* header_16_to_23);

// The IV of a page depends on its number only.
PageIv page_iv(uint32_t page);

class PageCipher {
  public:
    // The 32 key bytes are a passphrase: the AES keys derive from their hash.
    explicit PageCipher(const CatalogueKey& passphrase);
    ~PageCipher();
    PageCipher(const PageCipher&) = delete;
    PageCipher& operator=(const PageCipher&) = delete;

    // In place over whole 16-byte blocks; page 1 needs at least 32 bytes.
    void encrypt(uint32_t page, uint8_t* data, size_t size) const;

    // In place. False when page 1 does not decrypt to an SQLite header under
    // this key; the bytes are then left as garbage SQLite will not accept.
    bool decrypt(uint32_t page, uint8_t* data, size_t size) const;

    // The page size of an encrypted page 1 from its first 32 bytes, either
    // layout; 0 when the bytes are no page 1 under this key.
    uint32_t page1_size(const uint8_t* first_32) const;

    const PageKey& derived_key() const { return key_; }
    PageKey page_key(uint32_t page) const;

  private:
    void run_cbc(bool encrypting, uint32_t page, uint8_t* data, size_t size) const;

    PageKey key_{};
};

}  // namespace backup
