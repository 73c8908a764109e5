// Whether a downloaded installer may be started: its SHA-256 must be the
// one the descriptor names, and a detached signature of it must verify
// against the publisher's public key from the settings.
#pragma once

#include <string>

namespace backup {

// The file's SHA-256 as 64 lower-case hexadecimal digits; empty when it
// cannot be read.
std::string file_sha256_hex(const std::string& path);

// Compares with `expected` ignoring case.
bool installer_digest_matches(const std::string& path, const std::string& expected);

// `signature_path` holds the raw signature of the file's bytes: SHA-256
// with RSA or ECDSA (as "openssl dgst -sha256 -sign" writes it), or Ed25519.
// `public_key_pem` is the publisher's key; an empty or unreadable key
// verifies nothing.
bool installer_signature_valid(const std::string& path, const std::string& signature_path,
                               const std::string& public_key_pem);

}  // namespace backup
