#include "src/lan/client_broadcast.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "src/lan/banner.h"
#include "src/config/lan_port.h"

namespace backup {

ClientBroadcast::ClientBroadcast() : ClientBroadcast(own_lan_identity(), Options{lan_port()}) {}

ClientBroadcast::ClientBroadcast(LanIdentity identity, Options options)
    : Task(L"<广播任务>", Interval::every(options.interval_seconds)),
      identity_(std::move(identity)),
      options_(std::move(options)) {}

void ClientBroadcast::run() {
    using boost::asio::ip::udp;
    const std::string banner = make_banner(identity_);
    const std::vector<Ipv4Subnet> subnets = options_.subnets();
    boost::asio::io_context io;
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
