// Mutual challenge-response authentication with the organisation's shared
// key, then the exchange of machine identities. Each side proves it holds
// the key by answering the other's random challenge; the key never travels.
// It runs inside the TLS tunnel (tls_transport.h), which the key opened
// already, so a challenge reflected from another connection never reaches it.
#pragma once

#include <array>
#include <cstdint>

#include "rtl/tstring.h"
#include "src/net/net_connection.h"
#include "src/crypto/repo_cipher.h"

namespace backup::net {

using Challenge = std::array<uint8_t, 32>;

// First 32 bytes of SHA-512 over 160 bytes from the system's CSPRNG.
Challenge make_challenge();
// SHA-256 of the two halves of `challenge`, each encrypted as one AES-256
// block under `key`.
Challenge challenge_response(const InstallationKey& key, const Challenge& challenge);

struct Credentials {
    rtl::U8String machine;  // sent to the peer as this side's identity
    InstallationKey key{};
    rtl::U8String organisation;  // names the transport's key (lan_psk.h)
};

// Both raise backup::Exception auth_failed (and close the connection) when
// the peer's answer is wrong, and a "read"/"write" system_error when the
// transport fails. On return the peer's identity is set.
void client_handshake(NetConnection& c, const Credentials& credentials);
void server_handshake(NetConnection& c, const Credentials& credentials);

}  // namespace backup::net
