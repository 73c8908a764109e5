// Plain TCP under the LAN transport: connecting, keepalive, non-blocking
// mode. The sockets are bare descriptors, so a connection costs one
// descriptor and no event loop of its own.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>

#include "src/platform/unique_fd.h"

namespace backup::net {

// TCP keepalive: a peer that vanished mid-transfer is noticed after
// idle + interval * probes seconds instead of never.
struct KeepAlive {
    int idle_seconds = 60;
    int interval_seconds = 10;
    int probes = 6;
};

// A socket shared by its connection and the server's registry of live
// connections: the descriptor closes when the last holder lets go, so the
// registry can never shut down a number reused by someone else.
using SharedSocket = std::shared_ptr<const UniqueFd>;

// How long a peer may take to answer a connection. The system's own limit
// (its SYN retries) is about two minutes, which a machine that left the LAN
// would cost every replication run and settings push that still tries it.
inline constexpr std::chrono::milliseconds kConnectDeadline{10000};

// A connect that gives up after `deadline` (ETIMEDOUT); the socket comes back
// blocking. boost::system::system_error "connect" on failure.
UniqueFd connect_tcp(const boost::asio::ip::tcp::endpoint& endpoint,
                     std::chrono::milliseconds deadline = kConnectDeadline);
// boost::system::system_error "setsockopt" when the system refuses.
void set_keepalive(int fd, const KeepAlive& keepalive);
// Sends each write at once: the TLS records of a handshake and a request
// that follows them would otherwise wait for a delayed acknowledgement
// (tens of milliseconds a connection). boost::system::system_error
// "setsockopt" when the system refuses.
void set_no_delay(int fd);
// boost::system::system_error "fcntl" when the system refuses.
void set_nonblocking(int fd);

}  // namespace backup::net
