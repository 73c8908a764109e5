// Opening authenticated connections: the client's connect and the server's
// adoption of an accepted socket, each with the handshake and the identity
// exchange, TCP keepalive, and (on the server) a handshake deadline.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "src/net/handshake.h"
#include "src/net/net_connection.h"
#include "src/net/socket_transport.h"

namespace backup::net {

// An unauthenticated peer may hold a server thread this long at most.
inline constexpr std::chrono::seconds kHandshakeDeadline{30};

struct ConnectOptions {
    std::optional<uint16_t> port;                                 // lan_port() when unset
    std::optional<std::chrono::milliseconds> handshake_deadline;  // none: the client may abort
    KeepAlive keepalive;
};

struct AcceptOptions {
    std::chrono::milliseconds handshake_deadline = kHandshakeDeadline;
    KeepAlive keepalive;
};

// This installation's machine and key, from the process-wide identity.
Credentials own_credentials();

// "connect" system_error when the peer cannot be reached; see handshake.h
// for the rest.
std::unique_ptr<NetConnection> net_connect(const boost::asio::ip::address& address,
                                           const Credentials& credentials,
                                           const ConnectOptions& options = {});
std::unique_ptr<NetConnection> net_accept(boost::asio::ip::tcp::socket socket,
                                          const Credentials& credentials,
                                          const AcceptOptions& options = {});

}  // namespace backup::net
