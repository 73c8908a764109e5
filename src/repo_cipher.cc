/*
 * Derives a repository's key material from an installation key and runs AES-256-CBC in place over
 * whole 16-byte blocks. derive_cipher hashes the 32-byte installation key followed by the 32-byte
 * kKeySalt with SHA-512, copies the mask and catalogue key from the digest's leading bytes, and
 * builds one encrypting and one decrypting Schedule from the digest's last 32 bytes. Each
 * encrypt_cbc or decrypt_cbc call loads only a new IV into its Schedule's context under that
 * Schedule's mutex and returns the last ciphertext block, so a caller can chain the next call.
 */
#include "src/repo_cipher.h"

#include <openssl/evp.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "src/sha.h"

namespace backup {

const std::array<uint8_t, 32> kKeySalt = {
    0x9b, 0xcb, 0xc5, 0x03, 0x79, 0x0e, 0x02, 0x32, 0xef, 0xa3, 0x11, 0x43, 0x85, 0xf5, 0x93, 0x41,
    0x88, 0x84, 0xdc, 0x83, 0xa2, 0xd1, 0xf5, 0x27, 0xd8, 0x02, 0xe4, 0x51, 0x41, 0x36, 0x5e, 0x18,
};

// One keyed context; only the IV changes per call, so the key schedule is
// expanded once. The mutex makes a shared cipher safe across threads.
struct RepoCipher::Schedule {
    EVP_CIPHER_CTX* ctx = nullptr;
    std::mutex mutex;
    bool encrypt = true;

    Schedule(const uint8_t* key, bool for_encrypt)
        : ctx(EVP_CIPHER_CTX_new()), encrypt(for_encrypt) {
        if (ctx == nullptr ||
            EVP_CipherInit_ex2(ctx, EVP_aes_256_cbc(), key, nullptr, encrypt ? 1 : 0, nullptr) != 1)
            std::abort();  // no AES in libcrypto: nothing can be stored or read
        EVP_CIPHER_CTX_set_padding(ctx, 0);
    }
    ~Schedule() { EVP_CIPHER_CTX_free(ctx); }

    void run(const Block16& iv, uint8_t* data, size_t length) {
        assert(length % 16 == 0);  // callers pad to whole blocks
        std::lock_guard<std::mutex> lock(mutex);
        // A null cipher and key keep the expanded key and load only the new IV, so every call
        // chains from `iv` and never from a previous call's state.
        EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), encrypt ? 1 : 0, nullptr);
        int out = 0;
        if (length > 0) EVP_CipherUpdate(ctx, data, &out, data, static_cast<int>(length));
    }
};

RepoCipher::RepoCipher() = default;
RepoCipher::~RepoCipher() = default;
RepoCipher::RepoCipher(RepoCipher&&) noexcept = default;
RepoCipher& RepoCipher::operator=(RepoCipher&&) noexcept = default;

Block16 RepoCipher::encrypt_cbc(const Block16& iv, uint8_t* data, size_t length) const {
    encrypt_schedule_->run(iv, data, length);
    Block16 last = iv;
    // Read after the run, because only then does `data` hold ciphertext.
    if (length > 0) std::memcpy(last.data(), data + length - 16, 16);
    return last;
}

Block16 RepoCipher::decrypt_cbc(const Block16& iv, uint8_t* data, size_t length) const {
    Block16 last = iv;
    // Decryption overwrites the ciphertext, so the last block is saved first; with 48 bytes it is
    // bytes 32 to 47.
    if (length > 0) std::memcpy(last.data(), data + length - 16, 16);
    decrypt_schedule_->run(iv, data, length);
    return last;
}

RepoCipher derive_cipher(const InstallationKey& key) {
    uint8_t input[64];
    std::memcpy(input, key.data(), 32);
    std::memcpy(input + 32, kKeySalt.data(), 32);
    const auto d = sha512(input, sizeof input);
    RepoCipher c;
    std::memcpy(c.mask.data(), d.data(), 16);
    std::memcpy(c.catalogue_key.data(), d.data(), 32);
    c.encrypt_schedule_ = std::make_unique<RepoCipher::Schedule>(d.data() + 32, true);
    c.decrypt_schedule_ = std::make_unique<RepoCipher::Schedule>(d.data() + 32, false);
    return c;
}

}  // namespace backup
