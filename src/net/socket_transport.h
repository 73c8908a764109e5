// A Transport over a connected, blocking Boost.Asio TCP socket. Reads may
// carry a deadline (the handshake's); abort shuts the socket down so that a
// read blocked in another thread returns at once.
#pragma once

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "src/net/transport.h"

namespace backup::net {

// TCP keepalive: a peer that vanished mid-transfer is noticed after
// idle + interval * probes seconds instead of never.
struct KeepAlive {
    int idle_seconds = 60;
    int interval_seconds = 10;
    int probes = 6;
};

class SocketTransport : public Transport {
  public:
    using Clock = std::chrono::steady_clock;

    // Adopts an accepted (or otherwise connected) socket.
    explicit SocketTransport(boost::asio::ip::tcp::socket socket);
    // Connects to `endpoint`; boost::system::system_error "connect" on failure.
    explicit SocketTransport(const boost::asio::ip::tcp::endpoint& endpoint);
    ~SocketTransport() override;

    void read_exact(uint8_t* data, size_t n) override;
    void write_all(const uint8_t* data, size_t n) override;
    void abort() noexcept override;

    // Reads after `deadline` fail with a timed_out "read" and abort the
    // socket; nullopt removes the deadline.
    void set_read_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
    // Throws boost::system::system_error "setsockopt" when the system refuses.
    void set_keepalive(const KeepAlive& keepalive);

    int native_handle() const { return fd_; }

  private:
    void wait_readable_until_deadline();

    std::unique_ptr<boost::asio::io_context> own_io_;  // only when this side connected
    boost::asio::ip::tcp::socket socket_;
    std::atomic<int> fd_{-1};  // read by abort() from other threads
    std::atomic<bool> aborted_{false};
    std::optional<Clock::time_point> deadline_;
};

}  // namespace backup::net
