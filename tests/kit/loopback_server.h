// A TCP server on a free loopback port for one test: each accepted
// connection is handed to the test's handler, one at a time, on the
// server's own thread. The destructor stops it and drops every connection.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kit::test {

class LoopbackServer {
  public:
    using Socket = boost::asio::ip::tcp::socket;
    // Gets the connection; a handler that leaves it open hands it back
    // (keep) so it stays open until the server stops.
    using Handler = std::function<void(Socket& socket, bool& keep)>;

    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    unsigned short port() const { return port_; }

  private:
    void accept_next();

    Handler handler_;
    boost::asio::io_context io_;
    boost::asio::ip::tcp::acceptor acceptor_;
    std::vector<std::unique_ptr<Socket>> kept_;
    unsigned short port_ = 0;
    std::thread thread_;
};

// Reads a request head (up to the empty line) from `socket`; empty when the
// peer closed first.
std::string read_request_head(LoopbackServer::Socket& socket);
// Reads everything until the peer closes.
std::string read_to_end(LoopbackServer::Socket& socket);
void write_all(LoopbackServer::Socket& socket, const std::string& bytes);

}  // namespace kit::test
