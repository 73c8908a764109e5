/*
 * Opens a repository on a peer. It parses the host and makes one connection before building
 * anything, so a failure leaves no repository. The object store and the catalogue share that first
 * link, and the store's pool may open more connections with the same address, credentials and
 * port.
 */
#include "src/net/net_repo.h"

#include <boost/asio/ip/address.hpp>

#include "src/net/foreign_failure.h"
#include "src/net/net_catalogue.h"
#include "src/net/net_link.h"
#include "src/net/net_object_store.h"
#include "src/repository/net_locator.h"
#include "src/repository/repository.h"

namespace backup {

std::unique_ptr<Repository> open_net_repository(const std::string& host, uint16_t port,
                                                const net::Credentials& credentials,
                                                const net::ConnectOptions& options,
                                                size_t connections) {
    const PeerAddress address =
        net::at_peer(host, [&] { return boost::asio::ip::make_address(host); });
    const std::string peer =
        (address.is_v6() ? "[" + host + "]" : host) + ":" + std::to_string(port);
    net::ConnectOptions with_port = options;
    with_port.port = port;
    auto link = net::at_peer(peer, [&] {
        return std::make_shared<net::NetLink>(net::net_connect(address, credentials, with_port));
    });
    // The factory captures copies, so it stays usable after this function returns.
    auto more = [address, credentials, with_port] {
        return net::net_connect(address, credentials, with_port);
    };
    auto links = std::make_unique<net::LinkPool>(link, more, connections);
    RepoIdentity identity;
    identity.locator = net_locator(address, port);
    identity.key = credentials.key;
    identity.machine = credentials.machine;
    return std::make_unique<Repository>(identity, std::make_unique<net::NetObjectStore>(std::move(links), peer),
                                        std::make_unique<net::NetCatalogue>(link, peer));
}

void register_net_repositories() {
    set_net_repo_factory([](const PeerAddress& address, uint16_t port) -> RepoPtr {
        // Repositories opened through the factory use the default credentials, options and
        // connection count.
        return open_net_repository(address.to_string(), port);
    });
}

}  // namespace backup
