// A loopback listener whose one accepted connection is served on a thread:
// the far end of a test connection, scripted by the test.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <exception>
#include <functional>
#include <thread>

#include "src/net/net_connect.h"

namespace backup::net::test {

class LoopbackServer {
  public:
    LoopbackServer()
        : acceptor_(io_,
                    boost::asio::ip::tcp::endpoint(boost::asio::ip::address_v4::loopback(), 0)) {}
    ~LoopbackServer() { join(); }

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    void serve(Credentials credentials, AcceptOptions options,
               std::function<void(NetConnection&)> service) {
        thread_ = std::thread([=, this] {
            try {
                UniqueFd socket(acceptor_.accept().release());
                auto connection = net_accept(std::move(socket), credentials, options);
                service(*connection);
            } catch (...) {
                error_ = std::current_exception();
            }
        });
    }

    // The exception that ended the service, if any.
    std::exception_ptr join() {
        if (thread_.joinable()) thread_.join();
        return error_;
    }

  private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::thread thread_;
    std::exception_ptr error_;
};

}  // namespace backup::net::test
