#include "src/crypto/repo_cipher.h"

#include <openssl/evp.h>

#include <cassert>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "src/crypto/sha.h"

namespace backup {

const std::array<uint8_t, 32> kKeySalt = {
    0x9b, 0xcb, 0xc5, 0x03, 0x79, 0x0e, 0x02, 0x32, 0xef, 0xa3, 0x11, 0x43, 0x85, 0xf5, 0x93, 0x41,
    0x88, 0x84, 0xdc, 0x83, 0xa2, 0xd1, 0xf5, 0x27, 0xd8, 0x02, 0xe4, 0x51, 0x41, 0x36, 0x5e, 0x18,
};

// Keyed contexts; only the IV changes per call, so the key schedule is
// expanded once and copied for each thread that works at the same time.
// A context is taken for one call and given back, so callers on several
// threads encrypt in parallel.
struct RepoCipher::Schedule {
    EVP_CIPHER_CTX* keyed = nullptr;  // the template, never used itself
    std::mutex mutex;
    std::vector<EVP_CIPHER_CTX*> idle;
    bool encrypt = true;

    Schedule(const uint8_t* key, bool for_encrypt)
        : keyed(EVP_CIPHER_CTX_new()), encrypt(for_encrypt) {
        if (keyed == nullptr || EVP_CipherInit_ex2(keyed, EVP_aes_256_cbc(), key, nullptr,
                                                   encrypt ? 1 : 0, nullptr) != 1)
            std::abort();  // no AES in libcrypto: nothing can be stored or read
        EVP_CIPHER_CTX_set_padding(keyed, 0);
    }
    ~Schedule() {
        for (EVP_CIPHER_CTX* ctx : idle) EVP_CIPHER_CTX_free(ctx);
        EVP_CIPHER_CTX_free(keyed);
    }

    EVP_CIPHER_CTX* take() {
        std::lock_guard<std::mutex> lock(mutex);
        if (!idle.empty()) {
            EVP_CIPHER_CTX* ctx = idle.back();
            idle.pop_back();
            return ctx;
        }
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        if (ctx == nullptr || EVP_CIPHER_CTX_copy(ctx, keyed) != 1) std::abort();
        return ctx;
    }
    void give_back(EVP_CIPHER_CTX* ctx) {
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(ctx);
    }

    // Runs `length` bytes (whole blocks) and then, when `tail` is set, one
    // more block from it; CBC chaining carries across the two.
    void run(const Block16& iv, const uint8_t* in, uint8_t* out, size_t length, const uint8_t* tail,
             uint8_t* tail_out) {
        assert(length % 16 == 0);  // the tail block carries the rest
        EVP_CIPHER_CTX* ctx = take();
        EVP_CipherInit_ex2(ctx, nullptr, nullptr, iv.data(), encrypt ? 1 : 0, nullptr);
        int n = 0;
        if (length > 0) EVP_CipherUpdate(ctx, out, &n, in, static_cast<int>(length));
        if (tail != nullptr) EVP_CipherUpdate(ctx, tail_out, &n, tail, 16);
        give_back(ctx);
    }
};

RepoCipher::RepoCipher() = default;
RepoCipher::~RepoCipher() = default;
RepoCipher::RepoCipher(RepoCipher&&) noexcept = default;
RepoCipher& RepoCipher::operator=(RepoCipher&&) noexcept = default;

Block16 RepoCipher::encrypt_cbc(const Block16& iv, const uint8_t* in, size_t length,
                                uint8_t* out) const {
    const size_t whole = length & ~size_t{15};
    const size_t rest = length - whole;
    uint8_t tail[16] = {};
    if (rest > 0) std::memcpy(tail, in + whole, rest);  // before `out` may overwrite it
    encrypt_schedule_->run(iv, in, out, whole, rest > 0 ? tail : nullptr, out + whole);
    const size_t padded = whole + (rest > 0 ? 16 : 0);
    Block16 last = iv;
    if (padded > 0) std::memcpy(last.data(), out + padded - 16, 16);
    return last;
}

void RepoCipher::decrypt_cbc(const Block16& iv, const uint8_t* in, uint8_t* out,
                             size_t wanted) const {
    const size_t whole = wanted & ~size_t{15};
    const size_t rest = wanted - whole;
    uint8_t tail[16];
    uint8_t plain_tail[16];
    if (rest > 0) std::memcpy(tail, in + whole, 16);
    decrypt_schedule_->run(iv, in, out, whole, rest > 0 ? tail : nullptr, plain_tail);
    if (rest > 0) std::memcpy(out + whole, plain_tail, rest);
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
