// A man in the middle on loopback: accepts one connection, connects to the
// real server and forwards bytes both ways, keeping a copy of everything
// it saw. On request it flips one bit of the next chunk it forwards from
// the client, as an active attacker would.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace backup::net::test {

class Relay {
  public:
    explicit Relay(uint16_t server_port)
        : acceptor_(io_, {boost::asio::ip::address_v4::loopback(), 0}), client_(io_),
          server_(io_) {
        thread_ = std::thread([this, server_port] {
            acceptor_.accept(client_);
            server_.connect({boost::asio::ip::address_v4::loopback(), server_port});
            std::thread back([this] { pump(server_, client_, false); });
            pump(client_, server_, true);
            back.join();
        });
    }
    ~Relay() {
        if (thread_.joinable()) thread_.join();
    }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }
    void tamper_with_next_chunk() { tamper_ = true; }
    // Everything seen in either direction so far.
    std::vector<uint8_t> seen() {
        std::lock_guard<std::mutex> lock(mutex_);
        return seen_;
    }

  private:
    void pump(boost::asio::ip::tcp::socket& from, boost::asio::ip::tcp::socket& to,
              bool from_client) {
        uint8_t chunk[64 * 1024];
        boost::system::error_code error;
        for (;;) {
            const size_t n = from.read_some(boost::asio::buffer(chunk), error);
            if (error) break;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                seen_.insert(seen_.end(), chunk, chunk + n);
            }
            if (from_client && tamper_.exchange(false)) chunk[n - 1] ^= 0x01;
            boost::asio::write(to, boost::asio::buffer(chunk, n), error);
            if (error) break;
        }
        // Pass the end on, both ways.
        boost::system::error_code ignored;
        to.shutdown(boost::asio::socket_base::shutdown_both, ignored);
        from.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    }

    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::ip::tcp::socket client_;
    boost::asio::ip::tcp::socket server_;
    std::thread thread_;
    std::atomic<bool> tamper_{false};
    std::mutex mutex_;
    std::vector<uint8_t> seen_;
};

}  // namespace backup::net::test
