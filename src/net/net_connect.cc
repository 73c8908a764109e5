/*
 * Builds authenticated connections for both sides. net_connect dials TCP and makes a client TLS
 * context for each call, while net_accept adopts an accepted socket with either a shared server
 * context or a fresh one. Both hand off to authenticate, which sets keepalive and no-delay, wraps
 * the socket in TLS, and runs the TLS handshake and then the side's own handshake under an
 * optional deadline. After authentication the server side also sets the idle limit.
 */
#include "src/net/net_connect.h"

#include "src/config/installation_identity.h"
#include "src/config/lan_port.h"

namespace backup::net {

namespace {

using Deadline = std::optional<std::chrono::milliseconds>;

// The deadline covers both the TLS handshake and the protocol handshake. It is cleared only on
// success, because a throw from either handshake destroys the half-built connection on the way
// out.
template <class Handshake>
std::unique_ptr<NetConnection> authenticate(SharedSocket socket,
                                            std::shared_ptr<const TlsContext> context,
                                            const KeepAlive& keepalive, Deadline deadline,
                                            Handshake handshake) {
    set_keepalive(socket->get(), keepalive);
    set_no_delay(socket->get());
    auto tls = std::make_unique<TlsTransport>(std::move(socket), std::move(context));
    // A reference is kept because tls is moved into the NetConnection below, which owns the
    // transport from then on.
    TlsTransport& transport = *tls;
    if (deadline) transport.set_deadline(TlsTransport::Clock::now() + *deadline);
    auto connection = std::make_unique<NetConnection>(std::move(tls));
    transport.handshake();
    handshake(*connection);
    // The deadline is cleared so that later reads and writes are not bounded by it.
    transport.set_deadline(std::nullopt);
    return connection;
}

}  // namespace

Credentials own_credentials() {
    const InstallationIdentity& identity = installation_identity();
    return Credentials{identity.machine, identity.key, identity.organisation};
}

std::unique_ptr<NetConnection> net_connect(const boost::asio::ip::address& address,
                                           const Credentials& credentials,
                                           const ConnectOptions& options) {
    // An explicit port, such as the one open_net_repository always sets, takes precedence over the
    // configured LAN port.
    const uint16_t port = options.port.value_or(lan_port());
    auto context =
        std::make_shared<const TlsContext>(TlsRole::client, credentials.key, credentials.organisation);
    auto socket = std::make_shared<const UniqueFd>(
        connect_tcp(boost::asio::ip::tcp::endpoint(address, port)));
    return authenticate(std::move(socket), std::move(context), options.keepalive,
                        options.handshake_deadline,
                        [&](NetConnection& c) { client_handshake(c, credentials); });
}

std::unique_ptr<NetConnection> net_accept(SharedSocket socket,
                                          std::shared_ptr<const TlsContext> context,
                                          const Credentials& credentials,
                                          const AcceptOptions& options) {
    auto connection = authenticate(std::move(socket), std::move(context), options.keepalive,
                                   options.handshake_deadline,
                                   [&](NetConnection& c) { server_handshake(c, credentials); });
    // This is set only after authenticate returns, so the idle limit governs waits once the peer
    // is authenticated, while the handshake stays under its deadline.
    tls_of(*connection).set_inactivity_limit(options.idle_timeout);
    return connection;
}

std::unique_ptr<NetConnection> net_accept(UniqueFd socket, const Credentials& credentials,
                                          const AcceptOptions& options) {
    return net_accept(
        std::make_shared<const UniqueFd>(std::move(socket)),
        std::make_shared<const TlsContext>(TlsRole::server, credentials.key, credentials.organisation),
        credentials, options);
}

// dynamic_cast to a reference throws std::bad_cast when the transport is not a TlsTransport.
// Connections made by net_connect and net_accept always hold one.
TlsTransport& tls_of(NetConnection& c) {
    return dynamic_cast<TlsTransport&>(c.transport());
}

}  // namespace backup::net
