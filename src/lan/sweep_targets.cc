#include "src/lan/sweep_targets.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

namespace backup {
namespace {

constexpr uint32_t kLanNetwork = 0xC0A80000;  // 192.168.0.0
constexpr uint32_t kLanMask = 0xFFFF0000;     // /16

uint32_t ipv4_of(const sockaddr* address) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(address)->sin_addr.s_addr);
}

}  // namespace

bool in_private_lan(uint32_t address) {
    return (address & kLanMask) == kLanNetwork;
}

std::vector<uint32_t> sweep_targets(const Ipv4Subnet& subnet) {
    std::vector<uint32_t> targets;
    if (!in_private_lan(subnet.address)) return targets;
    // A shorter mask would reach addresses outside 192.168.0.0/16, which are
    // not ours to send to.
    const uint32_t mask = subnet.mask | kLanMask;
    const uint64_t first = uint64_t(subnet.address & mask) + 1;
    const uint64_t end = subnet.address | ~mask;
    for (uint64_t host = first; host < end; ++host)
        if (host != subnet.address) targets.push_back(static_cast<uint32_t>(host));
    return targets;
}

std::vector<Ipv4Subnet> local_lan_subnets() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return {};
    const std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
    std::vector<Ipv4Subnet> subnets;
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr == nullptr || entry->ifa_netmask == nullptr ||
            entry->ifa_addr->sa_family != AF_INET)
            continue;
        const Ipv4Subnet subnet{ipv4_of(entry->ifa_addr), ipv4_of(entry->ifa_netmask)};
        if (in_private_lan(subnet.address)) subnets.push_back(subnet);
    }
    return subnets;
}

}  // namespace backup
