// Opening authenticated connections: the client's connect and the server's
// adoption of an accepted socket. Each runs the TLS handshake with the
// organisation's pre-shared key, then inside the tunnel the challenge-
// response and the identity exchange; TCP keepalive; a handshake deadline
// over all of it (on the server always), and on the server an idle limit
// between requests.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "src/net/handshake.h"
#include "src/net/net_connection.h"
#include "src/net/tcp_socket.h"
#include "src/net/tls_context.h"
#include "src/net/tls_transport.h"

namespace backup::net {

// An unauthenticated peer may hold a server thread this long at most.
inline constexpr std::chrono::seconds kHandshakeDeadline{30};
// An authenticated peer that sends nothing for this long is let go.
inline constexpr std::chrono::seconds kIdleTimeout{120};

struct ConnectOptions {
    std::optional<uint16_t> port;                                 // lan_port() when unset
    std::optional<std::chrono::milliseconds> handshake_deadline;  // none: the client may abort
    KeepAlive keepalive;
};

struct AcceptOptions {
    std::chrono::milliseconds handshake_deadline = kHandshakeDeadline;
    // Each wait for the peer once authenticated: between requests, within a
    // request's body, and for room to send its answer.
    std::chrono::milliseconds idle_timeout = kIdleTimeout;
    KeepAlive keepalive;
};

// This installation's organisation, machine and key, from the process-wide
// identity.
Credentials own_credentials();

// "connect" system_error when the peer cannot be reached; Exception
// auth_failed when it does not hold the same key; see handshake.h for the rest.
std::unique_ptr<NetConnection> net_connect(const boost::asio::ip::address& address,
                                           const Credentials& credentials,
                                           const ConnectOptions& options = {});
// With a server context made once for many connections (net_server.cc).
std::unique_ptr<NetConnection> net_accept(SharedSocket socket,
                                          std::shared_ptr<const TlsContext> context,
                                          const Credentials& credentials,
                                          const AcceptOptions& options = {});
std::unique_ptr<NetConnection> net_accept(UniqueFd socket, const Credentials& credentials,
                                          const AcceptOptions& options = {});

// The transport under a connection net_connect or net_accept made.
TlsTransport& tls_of(NetConnection& c);

}  // namespace backup::net
