#include "src/net/net_connect.h"

#include "src/config/installation_identity.h"
#include "src/config/lan_port.h"

namespace backup::net {

namespace {

using Deadline = std::optional<std::chrono::milliseconds>;

template <class Handshake>
std::unique_ptr<NetConnection> authenticate(std::unique_ptr<SocketTransport> socket,
                                            const KeepAlive& keepalive, Deadline deadline,
                                            Handshake handshake) {
    socket->set_keepalive(keepalive);
    if (deadline) socket->set_read_deadline(SocketTransport::Clock::now() + *deadline);
    SocketTransport& transport = *socket;
    auto connection = std::make_unique<NetConnection>(std::move(socket));
    handshake(*connection);
    transport.set_read_deadline(std::nullopt);  // authenticated requests have no time-out
    return connection;
}

}  // namespace

Credentials own_credentials() {
    const InstallationIdentity& identity = installation_identity();
    return Credentials{identity.machine, identity.key};
}

std::unique_ptr<NetConnection> net_connect(const boost::asio::ip::address& address,
                                           const Credentials& credentials,
                                           const ConnectOptions& options) {
    const uint16_t port = options.port.value_or(lan_port());
    auto socket = std::make_unique<SocketTransport>(boost::asio::ip::tcp::endpoint(address, port));
    return authenticate(std::move(socket), options.keepalive, options.handshake_deadline,
                        [&](NetConnection& c) { client_handshake(c, credentials); });
}

std::unique_ptr<NetConnection> net_accept(boost::asio::ip::tcp::socket socket,
                                          const Credentials& credentials,
                                          const AcceptOptions& options) {
    return authenticate(std::make_unique<SocketTransport>(std::move(socket)), options.keepalive,
                        options.handshake_deadline,
                        [&](NetConnection& c) { server_handshake(c, credentials); });
}

}  // namespace backup::net
