/*
 * Wraps a connected Boost.Asio TCP socket as a transport of whole-buffer reads and writes that
 * throw boost::system::system_error on failure. When a deadline is set, each read_some waits first
 * in poll for the time left and aborts the transport on timeout. abort marks the transport and
 * shuts the socket down so that calls blocked on other threads return. Every later read or write
 * then throws operation_aborted. The native descriptor is cached in fd_ for poll, shutdown and
 * setsockopt.
 */
#include "src/net/socket_transport.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

namespace backup::net {

namespace {

[[noreturn]] void throw_error(const boost::system::error_code& error, const char* what) {
    throw boost::system::system_error(error, what);
}

[[noreturn]] void throw_errno(const char* what) {
    throw_error(boost::system::error_code(errno, boost::system::system_category()), what);
}

void set_int_option(int fd, int level, int name, int value) {
    if (::setsockopt(fd, level, name, &value, sizeof value) != 0) throw_errno("setsockopt");
}

}  // namespace

SocketTransport::SocketTransport(boost::asio::ip::tcp::socket socket)
    : socket_(std::move(socket)), fd_(socket_.native_handle()) {}

// This constructor owns an io_context of its own for the socket it connects.
SocketTransport::SocketTransport(const boost::asio::ip::tcp::endpoint& endpoint)
    : own_io_(std::make_unique<boost::asio::io_context>()), socket_(*own_io_) {
    boost::system::error_code error;
    socket_.connect(endpoint, error);
    if (error) throw_error(error, "connect");
    // Taken only after connect, which is what opens the socket.
    fd_ = socket_.native_handle();
}

SocketTransport::~SocketTransport() {
    boost::system::error_code ignored;
    socket_.close(ignored);
}

void SocketTransport::wait_readable_until_deadline() {
    // Rounded up to whole milliseconds, so 0.4 ms left waits 1 ms instead of timing out at once.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline_ - Clock::now());
    pollfd entry{fd_, POLLIN, 0};
    int ready = 0;
    // With no time left, poll is skipped and ready stays 0, so an expired deadline times out
    // immediately.
    if (left.count() > 0) {
        do {
            ready = ::poll(&entry, 1, static_cast<int>(left.count()));
        } while (ready < 0 && errno == EINTR);
        if (ready < 0) throw_errno("read");
    }
    // A timeout aborts the whole transport, not just this read, so every later read or write fails
    // with operation_aborted.
    if (ready == 0) {
        abort();
        throw_error(boost::asio::error::timed_out, "read");
    }
}

void SocketTransport::read_exact(uint8_t* data, size_t n) {
    boost::system::error_code error;
    if (aborted_) throw_error(boost::asio::error::operation_aborted, "read");
    if (!deadline_) {
        boost::asio::read(socket_, boost::asio::buffer(data, n), error);
        if (error) throw_error(error, "read");
        return;
    }
    size_t done = 0;
    while (done < n) {
        wait_readable_until_deadline();
        // read_some may return fewer bytes than asked. The loop waits again for the rest, each
        // wait measured against the same deadline.
        done += socket_.read_some(boost::asio::buffer(data + done, n - done), error);
        if (error) throw_error(error, "read");
    }
}

void SocketTransport::write_all(const uint8_t* data, size_t n) {
    boost::system::error_code error;
    if (aborted_) throw_error(boost::asio::error::operation_aborted, "write");
    boost::asio::write(socket_, boost::asio::buffer(data, n), error);
    if (error) throw_error(error, "write");
}

void SocketTransport::abort() noexcept {
    // shutdown, not close: the descriptor stays ours until destruction, so a
    // thread blocked on it cannot end up reading someone else's socket.
    aborted_ = true;
    if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void SocketTransport::set_keepalive(const KeepAlive& keepalive) {
    // Each option that fails throws at once; the options set before it stay set.
    const int fd = fd_;
    set_int_option(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPIDLE, keepalive.idle_seconds);
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPINTVL, keepalive.interval_seconds);
    set_int_option(fd, IPPROTO_TCP, TCP_KEEPCNT, keepalive.probes);
}

}  // namespace backup::net
