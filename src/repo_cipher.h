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

    // AES-256-CBC in place over whole 16-byte blocks, no padding. Return the
    // final chaining value: the last ciphertext block, or the IV when empty.
    Block16 encrypt_cbc(const Block16& iv, uint8_t* data, size_t length) const;
    Block16 decrypt_cbc(const Block16& iv, uint8_t* data, size_t length) const;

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
