// A bare TCP byte stream under a NetConnection: what a peer that does not
// speak TLS (the old plain protocol, or an attacker) puts on the wire.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <vector>

#include "src/net/transport.h"

namespace backup::net::test {

class PlainSocket : public Transport {
  public:
    explicit PlainSocket(uint16_t port) : socket_(io_) {
        socket_.connect({boost::asio::ip::address_v4::loopback(), port});
    }

    void read_exact(uint8_t* data, size_t n) override {
        boost::system::error_code error;
        boost::asio::read(socket_, boost::asio::buffer(data, n), error);
        if (error) throw boost::system::system_error(error, "read");
    }
    void write_all(const uint8_t* data, size_t n) override {
        boost::system::error_code error;
        boost::asio::write(socket_, boost::asio::buffer(data, n), error);
        if (error) throw boost::system::system_error(error, "write");
    }
    void abort() noexcept override {
        boost::system::error_code ignored;
        socket_.shutdown(boost::asio::socket_base::shutdown_both, ignored);
    }

    // Everything the server sends until it closes.
    std::vector<uint8_t> read_to_end() {
        std::vector<uint8_t> all;
        uint8_t chunk[4096];
        boost::system::error_code error;
        for (;;) {
            const size_t n = socket_.read_some(boost::asio::buffer(chunk), error);
            all.insert(all.end(), chunk, chunk + n);
            if (error) return all;  // closed (or reset) by the server
        }
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
};

}  // namespace backup::net::test
