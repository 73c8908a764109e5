/*
 * Sends this installation's banner by UDP to each target host of every local subnet, once per
 * interval. The default constructor takes the identity, the port and an interval that an
 * environment variable may shorten. Run builds the banner, opens one IPv4 socket and sends to each
 * address in turn, checking for a stop before each send.
 */
#include "src/lan/client_broadcast.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include "src/config/lan_port.h"
#include "src/lan/banner.h"

namespace backup {
namespace {

// STOWBOX_LAN_SWEEP_SECONDS (1 to 3600) shortens the minute between sweeps
// for multi-host tests; anything else keeps the minute.
uint32_t sweep_interval() {
    const char* text = std::getenv("STOWBOX_LAN_SWEEP_SECONDS");
    if (text == nullptr) return ClientBroadcast::kInterval;
    const char* end = text + std::strlen(text);
    uint32_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // "30" gives 30 seconds. "30s" leaves stop short of end, and "0" and "5000" are out of range,
    // so all three keep the minute.
    if (error != std::errc{} || stop != end || value == 0 || value > 3600)
        return ClientBroadcast::kInterval;
    return value;
}

}  // namespace

ClientBroadcast::ClientBroadcast()
    : ClientBroadcast(own_lan_identity(), Options{lan_port(), sweep_interval()}) {}

ClientBroadcast::ClientBroadcast(LanIdentity identity, Options options)
    : Task("<广播任务>", Interval::every(options.interval_seconds)),
      identity_(std::move(identity)),
      options_(std::move(options)) {}

void ClientBroadcast::run() {
    using boost::asio::ip::udp;
    const std::string banner = make_banner(identity_);
    const std::vector<Ipv4Subnet> subnets = options_.subnets();
    boost::asio::io_context io;
    // One socket serves every send. It closes when run returns or when a send throws.
    udp::socket socket(io, udp::v4());
    for (const Ipv4Subnet& subnet : subnets) {
        for (const uint32_t host : sweep_targets(subnet)) {
            check_stop();  // a /16 is 65 533 datagrams
            const udp::endpoint target(boost::asio::ip::address_v4(host), options_.port);
            socket.send_to(boost::asio::buffer(banner), target);  // raises "send_to"
        }
    }
}

}  // namespace backup
