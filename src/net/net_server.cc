#include "src/net/net_server.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <mutex>
#include <thread>

#include "src/base/exception.h"
#include "src/config/lan_port.h"
#include "src/net/request_loop.h"

namespace backup::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The listener and its accept thread: the server's process-wide state.
struct Listener {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    NetServerConfig config;
    uint16_t port = 0;

    // Also what happens at exit when nobody stopped the server.
    ~Listener() {
        if (!accept_thread.joinable()) return;
        // shutdown wakes the blocked accept; closing alone would not.
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        accept_thread.join();
    }
};

// An accepted socket with an io_context of its own, so that it may outlive
// the listener (its connection runs on after net_server_stop).
struct Accepted {
    asio::io_context io;
    tcp::socket socket{io};
};

std::mutex listener_mutex;
std::unique_ptr<Listener> listener;

void accept_loop(Listener& state) {
    for (;;) {
        boost::system::error_code error;
        auto accepted = std::make_unique<Accepted>();
        state.acceptor.accept(accepted->socket, error);
        if (error) return;  // the listener was shut down
        std::thread([accepted = std::move(accepted), config = state.config] {
            serve_connection(std::move(accepted->socket), config);
        }).detach();
    }
}

bool open_acceptor(tcp::acceptor& acceptor, uint16_t port) {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (error) acceptor.close(error);
    return acceptor.is_open();
}

}  // namespace

void serve_connection(tcp::socket socket, const NetServerConfig& config) {
    try {
        auto connection = net_accept(std::move(socket), config.credentials, config.accept);
        const std::unique_ptr<RequestHandler> session = config.open_session(*connection);
        for (;;) serve_request(*connection, *session);
    } catch (...) {
        // The peer closed, failed the handshake or broke the protocol: the
        // connection ends, the server goes on.
    }
}

bool net_server_start(const NetServerConfig& config) {
    std::lock_guard<std::mutex> lock(listener_mutex);
    if (listener) return true;
    auto state = std::make_unique<Listener>();
    state->config = config;
    if (!open_acceptor(state->acceptor, config.port.value_or(lan_port()))) return false;
    state->port = state->acceptor.local_endpoint().port();
    state->accept_thread = std::thread(accept_loop, std::ref(*state));
    listener = std::move(state);
    return true;
}

bool net_server_start() {
    NetServerConfig config;
    config.credentials = own_credentials();
    return net_server_start(config);
}

void net_server_stop() {
    std::unique_ptr<Listener> state;
    std::lock_guard<std::mutex> lock(listener_mutex);
    state = std::move(listener);
}

uint16_t net_server_port() {
    std::lock_guard<std::mutex> lock(listener_mutex);
    return listener ? listener->port : 0;
}

}  // namespace backup::net
