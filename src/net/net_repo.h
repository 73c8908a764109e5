// NetRepo: the repository of another installation on the LAN, used like a
// local one. A Repository holding a NetObjectStore and a NetCatalogue over
// one authenticated connection; its locator is "net://" and the peer's
// address. Connected from construction to destruction, with no goodbye.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "src/content/repo.h"
#include "src/net/handshake.h"
#include "src/net/net_connect.h"

namespace backup {

// Connections a NetRepo's object store opens at most to one peer, for
// requests in flight at once (the peer admits 8 from one address).
inline constexpr size_t kConnectionsPerPeer = 4;

// Connects to `host` (an IPv4 or IPv6 address in text form) on `port` and
// authenticates with `credentials` (this installation's by default); the
// repository's cipher derives from the same key. Raises "connect", "read" or
// "write" system errors, or Exception auth_failed; no repository then. More
// connections, up to `connections`, are opened only when requests come from
// several threads at once.
std::unique_ptr<Repository> open_net_repository(
    const std::string& host, uint16_t port,
    const net::Credentials& credentials = net::own_credentials(),
    const net::ConnectOptions& options = {}, size_t connections = kConnectionsPerPeer);

// Lets open_repository("net://...") and open_device_repository reach peers
// through this layer, with this installation's identity.
void register_net_repositories();

}  // namespace backup
