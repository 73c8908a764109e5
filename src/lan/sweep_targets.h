// Which hosts the announcement sweep reaches: every host address of each
// local 192.168.x.x subnet, never the network or broadcast address, never
// the sender itself.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace backup {

// An IPv4 address and its mask, host byte order.
struct Ipv4Subnet {
    uint32_t address = 0;
    uint32_t mask = 0;

    bool operator==(const Ipv4Subnet&) const = default;
};

// Whether the address lies in 192.168.0.0/16.
bool in_private_lan(uint32_t address);

// The host addresses to send to from `subnet`, in ascending order: from
// (A AND M) + 1 up to but excluding (A OR NOT M), without A. A /24 gives
// 253, a /31 or /32 none. A mask wider than /16 is narrowed to /16, so the
// sweep never leaves 192.168.0.0/16; an address outside it gives none.
std::vector<uint32_t> sweep_targets(const Ipv4Subnet& subnet);

// The kept (address, mask) pairs of the machine's interfaces: only those
// whose address is in 192.168.0.0/16.
std::vector<Ipv4Subnet> local_lan_subnets();

using SubnetSource = std::function<std::vector<Ipv4Subnet>()>;

}  // namespace backup
