/*
 * Wraps OpenSSL digests. The SHA-256 and SHA-512 algorithms are each fetched once into a function
 * static. Sha256 keeps one context, and finish resets it for the next hash. The one-shot functions
 * digest a whole buffer in a single call.
 */
#include "src/crypto/sha.h"

#include <openssl/evp.h>

#include <cstdlib>

namespace backup {
namespace {

// Fetched once: the implicit fetch of EVP_sha256() per call costs a lookup.
const EVP_MD* fetched(const char* name) {
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    if (md == nullptr) std::abort();  // a libcrypto without SHA-2 cannot run this program
    return md;
}

const EVP_MD* sha512_md() {
    // A function-local static is initialised once, even when several threads call at the same
    // time, so each process makes this fetch a single time.
    static const EVP_MD* md = fetched("SHA512");
    return md;
}

}  // namespace

const EVP_MD* sha256_md() {
    static const EVP_MD* md = fetched("SHA256");
    return md;
}

Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
    if (ctx_ == nullptr || EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr) != 1) std::abort();
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(ctx_);
}

void Sha256::update(const void* data, size_t length) {
    EVP_DigestUpdate(ctx_, data, length);
}

Id Sha256::finish() {
    Id id;
    unsigned int n = 0;
    EVP_DigestFinal_ex(ctx_, id.data(), &n);
    // Re-initialising right after the final digest lets the same object start the next hash, so a
    // caller can keep one context for many streams.
    EVP_DigestInit_ex2(ctx_, sha256_md(), nullptr);
    return id;
}

Id sha256(const void* data, size_t length) {
    Id id;
    EVP_Digest(data, length, id.data(), nullptr, sha256_md(), nullptr);
    return id;
}

std::array<uint8_t, 64> sha512(const void* data, size_t length) {
    std::array<uint8_t, 64> out{};
    EVP_Digest(data, length, out.data(), nullptr, sha512_md(), nullptr);
    return out;
}

}  // namespace backup
