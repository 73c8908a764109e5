/*
 * Runs a TCP server on a free loopback port for tests: one background thread drives an io_context
 * that accepts connections one at a time and calls the handler synchronously on each socket. A
 * socket the handler flags to keep stays open until the server is destroyed, and any other closes
 * when its handler returns. The free functions read a request head, read to end of stream and
 * write bytes on such a socket.
 */
#include "tests/kit/loopback_server.h"

#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace kit::test {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

LoopbackServer::LoopbackServer(Handler handler)
    : handler_(std::move(handler)),
      acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    // Port 0 lets the system pick a free port, which is read here before the thread starts.
    port_ = acceptor_.local_endpoint().port();
    // Queued before run, so the io_context has work and run does not return at once.
    accept_next();
    thread_ = std::thread([this] { io_.run(); });
}

LoopbackServer::~LoopbackServer() {
    io_.stop();
    thread_.join();
}

void LoopbackServer::accept_next() {
    acceptor_.async_accept([this](boost::system::error_code ec, tcp::socket socket) {
        // After an accept error no further accept is queued.
        if (ec) return;
        auto connection = std::make_unique<Socket>(std::move(socket));
        bool keep = false;
        try {
            // The handler runs on the io thread, so the next connection waits until it returns.
            handler_(*connection, keep);
        } catch (const std::exception&) {
            keep = false;  // the client went away mid-answer
        }
        // Kept sockets stay open in kept_ until destruction; any other closes when connection goes
        // out of scope.
        if (keep) kept_.push_back(std::move(connection));
        accept_next();
    });
}

std::string read_request_head(LoopbackServer::Socket& socket) {
    asio::streambuf buffer;
    boost::system::error_code ec;
    // read_until may read past the blank line; size counts only up to and including it.
    const std::size_t size = asio::read_until(socket, buffer, "\r\n\r\n", ec);
    if (ec) return {};
    const auto data = buffer.data();
    return std::string(asio::buffers_begin(data), asio::buffers_begin(data) + size);
}

std::string read_to_end(LoopbackServer::Socket& socket) {
    std::string text;
    boost::system::error_code ec;
    // End of stream arrives as an error here, so ec is ignored and whatever arrived is returned.
    asio::read(socket, asio::dynamic_buffer(text), ec);
    return text;
}

void write_all(LoopbackServer::Socket& socket, const std::string& bytes) {
    // Throws on a write error, which accept_next catches and treats as the client going away.
    asio::write(socket, asio::buffer(bytes));
}

}  // namespace kit::test
