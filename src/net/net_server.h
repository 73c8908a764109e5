// The LAN server: one process-wide listener with its accept thread, and a
// detached thread per admitted connection that runs the TLS handshake with
// the organisation's key and the peer's authentication inside it, opens
// its session (by default the service of this installation's repository)
// and hands it each request until the peer closes or idles too long.
// Connections are bounded in number, in total and per remote address;
// those over the bound are closed at accept, without a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "src/base/status.h"
#include "src/net/connection_table.h"
#include "src/net/handshake.h"
#include "src/net/net_connect.h"
#include "src/net/repository_session.h"
#include "src/net/request_handler.h"

namespace backup::net {

// Called once a peer is authenticated; what it raises ends the connection.
using SessionFactory = std::function<std::unique_ptr<RequestHandler>(NetConnection&)>;

struct NetServerConfig {
    std::optional<uint16_t> port;  // lan_port() when unset; 0 picks a free port
    Credentials credentials;
    AcceptOptions accept;
    ConnectionLimits limits;
    // How long the accept thread waits after the system refused an accept
    // (out of descriptors or memory) before it tries again.
    std::chrono::milliseconds accept_backoff{100};
    // Told of each refused accept, with errno, on the accept thread; the
    // first of a run of them is also written to the diagnostic log.
    std::function<void(int os_error)> accept_failed;
    SessionFactory open_session = serve_default_repository;
};

// Listens on 0.0.0.0 when no listener exists yet; ok when it listens now.
// Raises the open-file limit to the hard limit first. A port that cannot
// be bound leaves the server off: os_error with the system error, naming
// the port.
Status net_server_start(const NetServerConfig& config);
// With this installation's identity and port.
Status net_server_start();
// Closes the listener and waits for the accept thread to end. Connections
// already accepted keep running until their clients close them.
void net_server_stop();
// The port listened on, or 0 when the server is off.
uint16_t net_server_port();
// Connections admitted and not yet ended, authenticated or not.
size_t net_server_connections();

}  // namespace backup::net
