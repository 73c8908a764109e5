#include "src/net/net_server.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <map>
#include <mutex>
#include <openssl/crypto.h>
#include <thread>
#include <unistd.h>

#include "src/base/exception.h"
#include "src/config/lan_port.h"
#include "src/net/request_loop.h"

namespace backup::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// The listener and its accept thread.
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

// Connection threads run detached, past net_server_stop; they still end
// before the process does, or their keys and buffers would be torn down
// under them. Each registers a duplicate of its socket: shutting that down
// wakes the thread's blocked read, and being our own descriptor it can never
// name a socket reused after the connection closed its own.
class LiveConnections {
  public:
    uint64_t add(int socket) {
        std::lock_guard<std::mutex> lock(mutex_);
        sockets_.emplace(++last_, ::dup(socket));
        return last_;
    }

    void remove(uint64_t id) {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto it = sockets_.find(id);
        if (it->second >= 0) ::close(it->second);
        sockets_.erase(it);
        if (sockets_.empty()) ended_.notify_all();
    }

    ~LiveConnections() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (const auto& [id, socket] : sockets_)
            if (socket >= 0) ::shutdown(socket, SHUT_RDWR);
        ended_.wait(lock, [this] { return sockets_.empty(); });
    }

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    std::map<uint64_t, int> sockets_;
    uint64_t last_ = 0;
};

// The server's process-wide state. Members end in reverse order: at exit
// the listener stops accepting first, then the connections are awaited.
struct ServerState {
    // OpenSSL cleans up in an exit handler of its own; set up before this
    // state, it runs after the connections were awaited, not under them.
    ServerState() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CONFIG, nullptr); }

    LiveConnections connections;
    std::mutex listener_mutex;
    std::unique_ptr<Listener> listener;
};

ServerState& server() {
    static ServerState state;
    return state;
}

void serve_detached(std::unique_ptr<Accepted> accepted, NetServerConfig config, uint64_t id) {
    {
        // Everything the connection owns is gone before it is unregistered.
        const std::unique_ptr<Accepted> owned = std::move(accepted);
        const NetServerConfig owned_config = std::move(config);
        serve_connection(std::move(owned->socket), owned_config);
    }
    // OpenSSL's per-thread state would otherwise be freed only as the thread
    // leaves, which may be after the process went on to exit.
    OPENSSL_thread_stop();
    server().connections.remove(id);
}

void accept_loop(Listener& state) {
    for (;;) {
        boost::system::error_code error;
        auto accepted = std::make_unique<Accepted>();
        state.acceptor.accept(accepted->socket, error);
        if (error) return;  // the listener was shut down
        // Registered here, while the listener (and so the registry) surely lives.
        const uint64_t id = server().connections.add(accepted->socket.native_handle());
        std::thread(serve_detached, std::move(accepted), state.config, id).detach();
    }
}

Status open_acceptor(tcp::acceptor& acceptor, uint16_t port) {
    boost::system::error_code error;
    const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
    acceptor.open(endpoint.protocol(), error);
    if (!error) acceptor.set_option(tcp::acceptor::reuse_address(true), error);
    if (!error) acceptor.bind(endpoint, error);
    if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
    if (!error) return ok;
    boost::system::error_code ignored;
    acceptor.close(ignored);
    return Status(os_error, error.value(), "cannot listen on TCP port " + std::to_string(port));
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

Status net_server_start(const NetServerConfig& config) {
    std::lock_guard<std::mutex> lock(server().listener_mutex);
    std::unique_ptr<Listener>& listener = server().listener;
    if (listener) return ok;
    auto state = std::make_unique<Listener>();
    state->config = config;
    if (const Status s = open_acceptor(state->acceptor, config.port.value_or(lan_port())); s != ok)
        return s;
    state->port = state->acceptor.local_endpoint().port();
    state->accept_thread = std::thread(accept_loop, std::ref(*state));
    listener = std::move(state);
    return ok;
}

Status net_server_start() {
    NetServerConfig config;
    config.credentials = own_credentials();
    return net_server_start(config);
}

void net_server_stop() {
    std::unique_ptr<Listener> state;
    std::lock_guard<std::mutex> lock(server().listener_mutex);
    state = std::move(server().listener);
}

uint16_t net_server_port() {
    std::lock_guard<std::mutex> lock(server().listener_mutex);
    const std::unique_ptr<Listener>& listener = server().listener;
    return listener ? listener->port : 0;
}

}  // namespace backup::net
