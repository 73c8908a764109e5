// The locator of a peer's repository: "net://" and the peer's address
// (dotted decimal for IPv4), with ":port" when the peer listens on another
// port than this installation's LAN port (several servers on one test host;
// an IPv6 address is then bracketed).
#pragma once

#include <cstdint>
#include <optional>

#include "rtl/tstring.h"
#include "src/repository/peer_table.h"

namespace backup {

struct NetLocator {
    PeerAddress address;
    uint16_t port = 0;
};

std::string net_locator(const PeerAddress& address, uint16_t port);
// nullopt unless `locator` is "net://" with an address and an optional port.
std::optional<NetLocator> parse_net_locator(const std::string& locator);
bool is_net_locator(const std::string& locator);

}  // namespace backup
