// Key material of a repository, derived from the installation key.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace backup {

using InstallationKey = std::array<uint8_t, 32>;
using Block16 = std::array<uint8_t, 16>;

class RepoCipher {
  public:
    RepoCipher();
    ~RepoCipher();
    RepoCipher(RepoCipher&&) noexcept;
    RepoCipher& operator=(RepoCipher&&) noexcept;

    Block16 mask{};                           // D[0..15]
    std::array<uint8_t, 32> catalogue_key{};  // D[0..31]; keys the catalogue database

    // AES-256-CBC of `length` bytes of `in` followed by zero bytes up to a
    // whole block, into `out` (which may be `in`; room for the padded
    // length). Returns the final chaining value: the last ciphertext block,
    // or the IV when there is nothing to encrypt.
    Block16 encrypt_cbc(const Block16& iv, const uint8_t* in, size_t length, uint8_t* out) const;
    // Decrypts the blocks of `in` (which may be `out`) that hold the first
    // `wanted` plain bytes and writes exactly those bytes to `out`.
    void decrypt_cbc(const Block16& iv, const uint8_t* in, uint8_t* out, size_t wanted) const;

  private:
    friend RepoCipher derive_cipher(const InstallationKey& key);
    struct Schedule;
    std::unique_ptr<Schedule> encrypt_schedule_;  // expanded once from D[32..63]
    std::unique_ptr<Schedule> decrypt_schedule_;
};

// The fixed salt every installation mixes into its repository keys (not secret).
extern const std::array<uint8_t, 32> kKeySalt;

// D = SHA-512(installation key || key salt).
RepoCipher derive_cipher(const InstallationKey& key);

}  // namespace backup
