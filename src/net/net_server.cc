#include "src/net/net_server.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <system_error>
#include <thread>

#include "src/base/exception.h"
#include "src/config/lan_port.h"
#include "src/net/open_file_limit.h"
#include "src/net/request_loop.h"
#include "src/platform/report.h"

namespace backup::net {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

// What every connection of one listener shares.
struct ServerSide {
    NetServerConfig config;
    std::shared_ptr<const TlsContext> tls;
    ConnectionTable* connections;  // outlives every connection: it awaits them
};

void serve_connection(SharedSocket socket, const ServerSide& side) {
    try {
        auto connection =
            net_accept(std::move(socket), side.tls, side.config.credentials, side.config.accept);
        const std::unique_ptr<RequestHandler> session = side.config.open_session(*connection);
        for (;;) serve_request(*connection, *session);
    } catch (...) {
        // The peer closed, idled, failed the handshake or broke the
        // protocol: the connection ends, the server goes on.
    }
}

void serve_detached(SharedSocket socket, std::shared_ptr<const ServerSide> side, uint64_t id) {
    ConnectionTable& side_connections = *side->connections;
    // Everything the connection owns is gone before it is unregistered.
    serve_connection(std::move(socket), *side);
    side.reset();
    // OpenSSL's per-thread state would otherwise be freed only as the thread
    // leaves, which may be after the process went on to exit.
    OPENSSL_thread_stop();
    side_connections.remove(id);
}

// The listener was shut down (or is no socket any more): the loop ends.
bool listener_gone(int error) {
    return error == EINVAL || error == EBADF || error == ENOTSOCK;
}

void note_refused_accept(const NetServerConfig& config, int error, bool first_of_run) {
    if (first_of_run)
        log_diagnostic("LAN server: accept failed (" + std::string(std::strerror(error)) +
                       "); trying again every " + std::to_string(config.accept_backoff.count()) +
                       " ms");
    if (config.accept_failed) config.accept_failed(error);
}

// Admits the socket and gives it a thread, or closes it at once.
void admit(SharedSocket socket, const tcp::endpoint& peer,
           const std::shared_ptr<const ServerSide>& side) {
    const auto id = side->connections->admit(socket, peer.address(), side->config.limits);
    if (!id) return;  // over the bound: the socket closes here
    try {
        std::thread(serve_detached, std::move(socket), side, *id).detach();
    } catch (const std::system_error& e) {
        side->connections->remove(*id);
        log_diagnostic(std::string("LAN server: no thread for a connection: ") + e.what());
    }
}

}  // namespace

// The listener and its accept thread.
struct NetServer::Listener {
    asio::io_context io;
    tcp::acceptor acceptor{io};
    std::thread accept_thread;
    std::shared_ptr<const ServerSide> side;
    uint16_t port = 0;

    std::mutex mutex;
    std::condition_variable stopping_changed;
    bool stopping = false;

    ~Listener() {
        if (!accept_thread.joinable()) return;
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        stopping_changed.notify_all();  // ends a wait after a refused accept
        // shutdown wakes the blocked accept; closing alone would not.
        ::shutdown(acceptor.native_handle(), SHUT_RDWR);
        accept_thread.join();
    }

    void accept_loop();
    // Waits the back-off out; false when the listener stops meanwhile.
    bool back_off();
};

bool NetServer::Listener::back_off() {
    const NetServerConfig& config = side->config;
    std::unique_lock<std::mutex> lock(mutex);
    return !config.clock->wait_for(lock, stopping_changed, config.accept_backoff,
                                   [this] { return stopping; });
}

void NetServer::Listener::accept_loop() {
    Listener& state = *this;
    const int listener = state.acceptor.native_handle();
    bool refusing = false;
    for (;;) {
        tcp::endpoint peer;
        socklen_t length = static_cast<socklen_t>(peer.capacity());
        const int fd = ::accept4(listener, peer.data(), &length, SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            if (listener_gone(error)) return;
            if (error == EINTR || error == ECONNABORTED) continue;
            // Short of descriptors or memory (EMFILE, ENFILE, ENOMEM,
            // ENOBUFS) or anything else: wait it out, never give up.
            note_refused_accept(state.side->config, error, !refusing);
            refusing = true;
            if (!back_off()) return;
            continue;
        }
        refusing = false;
        auto socket = std::make_shared<const UniqueFd>(fd);
        peer.resize(length);
        admit(std::move(socket), peer, state.side);
    }
}

namespace {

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

// OpenSSL cleans up in an exit handler of its own; set up before the
// server, it runs after the server's connections were awaited.
NetServer::NetServer() {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
}

NetServer::~NetServer() {
    stop();
}

Status NetServer::start(const NetServerConfig& config) {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    if (listener_) return ok;
    if (const Status s = raise_open_file_limit(); s != ok)
        log_diagnostic("LAN server: " + s.message() + ": " + std::strerror(s.os_code()));
    auto state = std::make_unique<Listener>();
    try {
        state->side = std::make_shared<const ServerSide>(
            ServerSide{config,
                       std::make_shared<const TlsContext>(TlsRole::server, config.credentials.key,
                                                          config.credentials.organisation),
                       &connections_});
    } catch (const Exception& e) {
        return e.status();
    }
    if (const Status s = open_acceptor(state->acceptor, config.port.value_or(lan_port())); s != ok)
        return s;
    state->port = state->acceptor.local_endpoint().port();
    state->accept_thread = std::thread(&Listener::accept_loop, state.get());
    listener_ = std::move(state);
    return ok;
}

Status NetServer::start(MessageHandler on_message) {
    NetServerConfig config;
    config.credentials = own_credentials();
    config.open_session = serve_default_repository_with(std::move(on_message));
    return start(config);
}

void NetServer::stop() {
    std::unique_ptr<Listener> state;
    std::lock_guard<std::mutex> lock(listener_mutex_);
    state = std::move(listener_);
}

uint16_t NetServer::port() const {
    std::lock_guard<std::mutex> lock(listener_mutex_);
    return listener_ ? listener_->port : 0;
}

size_t NetServer::connections() const {
    return connections_.size();
}

}  // namespace backup::net
