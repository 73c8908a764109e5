// The pre-shared key of the LAN transport: derived from the organisation
// key, so every member holds it and nobody else does, and named on the wire
// by the organisation (never by the machine, which stays inside the tunnel).
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "rtl/tstring.h"
#include "src/crypto/repo_cipher.h"

namespace backup::net {

using LanPsk = std::array<uint8_t, 32>;

// The HKDF-SHA-256 info; a new transport version takes a new label, so its
// key can never be confused with this one.
inline constexpr char kLanPskLabel[] = "stowbox lan psk v1";

// HKDF-SHA-256 (RFC 5869) of the organisation key, no salt, info kLanPskLabel.
LanPsk derive_lan_psk(const InstallationKey& organisation_key);

// The PSK identity a client offers: "stowbox/" and the organisation's name
// (TLS wants at least one byte, and an organisation may have an empty name).
std::string lan_psk_identity(const rtl::U8String& organisation);

}  // namespace backup::net
