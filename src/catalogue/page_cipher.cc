/*
 * Implements the catalogue's page codec on top of OpenSSL. The constructor hashes the passphrase
 * into key_, page_key mixes that key with a page number and salt into each page's AES key, and
 * page_iv derives the IV from the page number alone. encrypt and decrypt run unpadded AES-256-CBC
 * in place through run_cbc; page 1 gets a layout that leaves header bytes 16..23 readable, and
 * decrypting it doubles as the key check. page1_size lets key_check size page 1 before decrypting
 * it. The cipher and digest objects are fetched once and kept for the life of the process.
 */
#include "src/catalogue/page_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "src/base/coding.h"
#include "src/crypto/sha.h"

namespace backup {
namespace {

// One hash of the passphrase and 4001 rehashes: 4002 SHA-256 runs in all, so changing this changes
// every key.
constexpr int kKeyHashRounds = 4002;
// Appended at bytes 36..39 of the key material in page_key.
constexpr uint8_t kPageSalt[4] = {'s', 'A', 'l', 'T'};

const EVP_CIPHER* aes_256_cbc() {
    // Fetched once by the static initialiser and never freed; a missing cipher aborts rather than
    // letting pages go unencrypted.
    static const EVP_CIPHER* cipher = [] {
        EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        if (c == nullptr) std::abort();  // a libcrypto without AES cannot run this program
        return c;
    }();
    return cipher;
}

const EVP_MD* md(const char* name) {
    EVP_MD* m = EVP_MD_fetch(nullptr, name, nullptr);
    if (m == nullptr) std::abort();
    return m;
}

const EVP_MD* md5_md() {
    // MD5 serves only page_iv.
    static const EVP_MD* m = md("MD5");
    return m;
}

void digest(const EVP_MD* m, const void* data, size_t size, uint8_t* out) {
    // out must hold the digest's full size; a failing digest aborts, since no caller can recover.
    if (EVP_Digest(data, size, out, nullptr, m, nullptr) != 1) std::abort();
}

// Wipes a secret on every way out of a scope.
template <class Bytes>
struct Wiped {
    // Value-initialised, so cleansing a buffer that was never filled only overwrites zeros.
    Bytes bytes{};
    ~Wiped() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

}  // namespace

const std::array<uint8_t, 16> kDatabaseMagic = {'S', 'Q', 'L', 'i', 't', 'e', ' ', 'f',
                                                'o', 'r', 'm', 'a', 't', ' ', '3', 0};

bool is_page_size(int64_t size) {
    // size & (size - 1) is zero only for powers of two: 4096 & 4095 = 0, while 3000 & 2999 is not.
    return size >= 512 && size <= 65536 && (size & (size - 1)) == 0;
}

uint32_t header_page_size(const uint8_t* h) {
    // Bytes 16..17 hold the size big-endian, 1 standing for 65536.
    const uint32_t size = (uint32_t{h[0]} << 8) | (uint32_t{h[1]} << 16);
    // Header bytes 21..23 must hold the fixed payload fractions 64, 32 and 32 that the SQLite file
    // format requires.
    if (!is_page_size(size) || h[5] != 64 || h[6] != 32 || h[7] != 32) return 0;
    return size;
}

PageIv page_iv(uint32_t page) {
    // Park-Miller steps seeded with the page number, then MD5.
    uint8_t seed[16];
    int32_t z = static_cast<int32_t>(page + 1);
    for (int j = 0; j < 4; ++j) {
        const int32_t q = z / 52774;
        z = 40692 * (z - 52774 * q) - 3791 * q;
        if (z < 0) z += 2147483399;
        coding::put_i32(seed + 4 * j, z);
    }
    PageIv iv;
    digest(md5_md(), seed, sizeof seed, iv.data());
    return iv;
}

PageCipher::PageCipher(const CatalogueKey& passphrase) {
    // Only the derived hash is kept; the passphrase bytes are not stored in the object.
    digest(sha256_md(), passphrase.data(), passphrase.size(), key_.data());
    for (int round = 1; round < kKeyHashRounds; ++round) {
        digest(sha256_md(), key_.data(), key_.size(), key_.data());
    }
}

PageCipher::~PageCipher() {
    OPENSSL_cleanse(key_.data(), key_.size());
}

PageKey PageCipher::page_key(uint32_t page) const {
    // Material layout: 0..31 the derived key, 32..35 the page number, 36..39 the salt; Wiped
    // clears it on return.
    Wiped<std::array<uint8_t, 40>> material;
    std::memcpy(material.bytes.data(), key_.data(), key_.size());
    coding::put_u32(material.bytes.data() + 32, page);
    std::memcpy(material.bytes.data() + 36, kPageSalt, sizeof kPageSalt);
    PageKey out;
    digest(sha256_md(), material.bytes.data(), material.bytes.size(), out.data());
    return out;
}

void PageCipher::run_cbc(bool encrypting, uint32_t page, uint8_t* data, size_t size) const {
    Wiped<PageKey> key;
    key.bytes = page_key(page);
    const PageIv iv = page_iv(page);
    // A fresh context per call; with padding off, size must be a whole number of 16-byte blocks
    // and the output is the same length, so the final call yields nothing.
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int tail = 0;
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), aes_256_cbc(), key.bytes.data(), iv.data(),
                           encrypting ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), data, &produced, data, static_cast<int>(size)) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), data + produced, &tail) != 1) {
        std::abort();  // only memory exhaustion gets here; a page half-encrypted must never be
                       // written
    }
}

void PageCipher::encrypt(uint32_t page, uint8_t* data, size_t size) const {
    if (page != 1) {
        run_cbc(true, page, data, size);
        return;
    }
    // Page 1: the magic and the rest are two runs from the same IV; header
    // bytes 16..23 stay readable and their ciphertext moves to 8..15.
    uint8_t header[8];
    // Trace: plaintext 16..23 is saved, 0..15 and 16..end are encrypted as two chains from the
    // same IV, the ciphertext of 16..23 overwrites 8..15, and the plaintext header goes back to
    // 16..23. Bytes 8..15 of the magic's ciphertext are lost; decrypt restores the magic as a
    // constant.
    std::memcpy(header, data + 16, 8);
    run_cbc(true, 1, data, 16);
    run_cbc(true, 1, data + 16, size - 16);
    std::memcpy(data + 8, data + 16, 8);
    std::memcpy(data + 16, header, 8);
}

bool PageCipher::decrypt(uint32_t page, uint8_t* data, size_t size) const {
    if (page != 1) {
        run_cbc(false, page, data, size);
        return true;
    }
    // Older layout: the whole page is one chain, and the decrypted magic is what proves the key.
    if (header_page_size(data + 16) == 0) {  // the older layout: page 1 encrypted whole
        run_cbc(false, 1, data, size);
        return std::memcmp(data, kDatabaseMagic.data(), kDatabaseMagic.size()) == 0;
    }
    uint8_t header[8];
    std::memcpy(header, data + 16, 8);
    // The ciphertext of 16..23 returns from 8..15 so the second chain decrypts whole; decrypted
    // 16..23 must equal the plaintext copy, which is the key check.
    std::memcpy(data + 16, data + 8, 8);
    run_cbc(false, 1, data + 16, size - 16);
    if (std::memcmp(header, data + 16, 8) != 0) return false;
    // The first 16 bytes are never decrypted, only overwritten with the known magic.
    std::memcpy(data, kDatabaseMagic.data(), kDatabaseMagic.size());
    return true;
}

uint32_t PageCipher::page1_size(const uint8_t* first_32) const {
    // New layout: the size is read from the plaintext bytes without using the key.
    if (const uint32_t size = header_page_size(first_32 + 16)) return size;
    // CBC decrypts a prefix on its own: 32 bytes tell the older layout's size.
    uint8_t prefix[32];
    std::memcpy(prefix, first_32, sizeof prefix);
    // A 32-byte copy is decrypted so the caller's bytes stay untouched; a wrong key fails the
    // magic check and gives 0.
    const uint32_t size = decrypt(1, prefix, sizeof prefix) ? header_page_size(prefix + 16) : 0;
    OPENSSL_cleanse(prefix, sizeof prefix);
    return size;
}

}  // namespace backup
