// SHA-256 and SHA-512 over OpenSSL's EVP interface.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "src/base/block.h"

typedef struct evp_md_ctx_st EVP_MD_CTX;
typedef struct evp_md_st EVP_MD;

namespace backup {

// Incremental SHA-256; one context reused across finish() calls.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, size_t length);
    void update(std::string_view text) { update(text.data(), text.size()); }
    // Returns the digest and starts a fresh hash.
    Id finish();

  private:
    EVP_MD_CTX* ctx_;
};

Id sha256(const void* data, size_t length);
inline Id sha256(std::string_view text) {
    return sha256(text.data(), text.size());
}
std::array<uint8_t, 64> sha512(const void* data, size_t length);

// OpenSSL's SHA-256, fetched once for the process (the implicit fetch behind
// EVP_sha256() costs a lookup per call), for callers that drive EVP themselves.
const EVP_MD* sha256_md();

}  // namespace backup
