// The receiving task: binds the LAN port and handles discovery datagrams
// until its socket fails or is closed. A run that ends is repeated after the
// interval (10 s). A datagram longer than the 64-byte buffer is a receive
// error and ends the run.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>

#include "src/lan/datagram_handler.h"
#include "src/task/task.h"

namespace backup {

class ClientServer : public Task {
  public:
    static constexpr uint32_t kRestartDelay = 10;  // seconds
    static constexpr size_t kBufferSize = 64;

    struct Options {
        uint16_t port;
        uint32_t restart_seconds = kRestartDelay;
        Sleeper answer_sleep = sleep_for;
    };

    // The process's identity and peer table, the LAN port.
    ClientServer();
    ClientServer(LanIdentity identity, PeerTable& table, Options options);
    ~ClientServer() override = default;

    // Closes the socket first, which ends a blocked receive, then stops.
    void stop() override;
    // Binds 0.0.0.0 at the port ("bind" on failure), then receives until a
    // receive fails ("receive_from").
    void run() override;

    // Called on the worker thread each time the socket is bound; set before
    // start().
    std::function<void()> on_listening;

  private:
    using Socket = boost::asio::ip::udp::socket;

    void receive_loop(boost::asio::io_context& io, Socket& socket);

    const Options options_;
    DatagramHandler handler_;
    std::mutex live_mutex_;  // guards the two pointers below
    boost::asio::io_context* live_io_ = nullptr;
    Socket* live_socket_ = nullptr;
};

}  // namespace backup
