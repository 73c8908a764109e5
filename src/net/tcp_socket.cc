/*
 * Opens TCP connections with a time limit and sets socket options on bare descriptors, turning
 * each refused system call into a boost::system::system_error carrying errno. connect_tcp starts a
 * non-blocking connect and lets wait_connected poll for writability until the deadline. It then
 * clears O_NONBLOCK so the caller gets a blocking socket. Each option setter issues one setsockopt
 * or fcntl and throws on refusal.
 */
#include "src/net/tcp_socket.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/system/system_error.hpp>
#include <cerrno>
#include <chrono>

namespace backup::net {

namespace {

// Reads errno when called, so callers either set it first or call this straight after the failing
// system call, before anything can overwrite it.
[[noreturn]] void throw_errno(const char* what) {
    throw boost::system::system_error(
        boost::system::error_code(errno, boost::system::system_category()), what);
}

void set_int_option(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throw_errno("setsockopt");
}

// Each poll gets only what remains of the deadline. The truncating cast turns a remainder under
// one millisecond into zero, which counts as expired.
void wait_connected(int fd, std::chrono::milliseconds deadline) {
    const auto until = std::chrono::steady_clock::now() + deadline;
    while (true) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            until - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            errno = ETIMEDOUT;
            throw_errno("connect");
        }
        pollfd waiting{fd, POLLOUT, 0};
        const int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) throw_errno("connect");
        if (ready == 0) continue;  // the loop's check names the time-out
        int error = 0;
        socklen_t length = sizeof error;
        // Writability only says the attempt ended. SO_ERROR tells whether it succeeded; a refused
        // connection shows up here and is rethrown through errno.
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) throw_errno("connect");
        if (error != 0) {
            errno = error;
            throw_errno("connect");
        }
        return;
    }
}

}  // namespace

UniqueFd connect_tcp(const boost::asio::ip::tcp::endpoint& endpoint,
                     std::chrono::milliseconds deadline) {
    UniqueFd fd(::socket(endpoint.protocol().family(),
                         SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
    if (!fd.valid()) throw_errno("connect");
    if (::connect(fd.get(), endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        // EINPROGRESS is the normal answer of a non-blocking connect; any other error fails at
        // once.
        if (errno != EINPROGRESS) throw_errno("connect");
        wait_connected(fd.get(), deadline);
    }
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) throw_errno("fcntl");
    return fd;
}

void set_keepalive(int fd, const KeepAlive& keepalive) {
    set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    // With the default KeepAlive, a silent peer is dropped after 60 + 10 * 6 = 120 seconds.
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive.idle_seconds);
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive.interval_seconds);
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive.probes);
}

void set_no_delay(int fd) {
    set_int_option(fd, IPPROTO_TCP, TCP_NODELAY, 1);
}

void set_nonblocking(int fd) {
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) throw_errno("fcntl");
}

}  // namespace backup::net
