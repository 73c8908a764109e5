// Enciphering of the repository locators kept in "repo.xml": the mailbox
// locator carries a password, so neither value is stored in the clear.
#pragma once

#include <string>
#include <string_view>

#include "rtl/tstring.h"
#include "src/crypto/repo_cipher.h"

namespace backup {

// AES-128 key and IV of the locators. They are derived from the
// installation key, so they are never program constants and a copied
// "repo.xml" is useless without the installation's identity.
struct LocatorKey {
    Block16 key{};
    Block16 iv{};
};

// SHA-256(label || installation key): bytes 0..15 the key, 16..31 the IV.
LocatorKey derive_locator_key(const InstallationKey& installation_key);

// UTF-16LE of the UTF-8 locator and its terminating NUL, padded with 0xCC to
// whole 16-byte blocks, AES-128-CBC, lower-case hex. Bytes that are not UTF-8
// are stored as the lone surrogates U+DC80..U+DCFF and come back as they were.
std::string encipher_locator(const LocatorKey& key, std::string_view locator);

// The reverse, as UTF-8; ends at the first NUL. Text that is empty, not a
// multiple of 32 characters or not lower-case hex reads as empty.
std::string decipher_locator(const LocatorKey& key, std::string_view text);

}  // namespace backup
