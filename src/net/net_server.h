// The LAN server: one process-wide listener with its accept thread, and a
// detached thread per accepted connection that authenticates the peer,
// opens its session (by default the service of this installation's
// repository) and hands it each request until the peer closes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "src/base/status.h"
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
    SessionFactory open_session = serve_default_repository;
};

// Listens on 0.0.0.0 when no listener exists yet; ok when it listens now.
// A port that cannot be bound leaves the server off: os_error with the
// system error, naming the port.
Status net_server_start(const NetServerConfig& config);
// With this installation's identity and port.
Status net_server_start();
// Closes the listener and waits for the accept thread to end. Connections
// already accepted keep running until their clients close them.
void net_server_stop();
// The port listened on, or 0 when the server is off.
uint16_t net_server_port();

// Serves one accepted socket to its end: handshake, then requests. Returns
// when the peer closes or breaks the protocol; never throws.
void serve_connection(boost::asio::ip::tcp::socket socket, const NetServerConfig& config);

}  // namespace backup::net
