/*
 * Sends one named message over a connection of its own, which closes when the function returns.
 */
#include "src/net/net_message.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "src/repository/peer_table.h"
#include "src/repository/repository.h"

namespace backup {

int32_t net_send_message(const rtl::U8String& name, uint32_t value, std::span<const uint8_t> data,
                         const rtl::U8String& peer_machine, const net::ConnectOptions& options) {
    const PeerAddress address = peers().peer_find(peer_machine);
    // Connecting to the unspecified address would reach this very host.
    if (address.is_unspecified())
        throw boost::system::system_error(boost::asio::error::host_unreachable, "connect");
    auto c = net::net_connect(address, net::own_credentials(), options);
    // The announced length must equal the bytes written below, or the receiving server's body
    // window fails the request.
    net::write_request_header(*c, net::kOpMessage,
                              net::wire_size_text(name.view()) + 4 + 4 + data.size());
    net::write_text(*c, name.view());
    net::write_u32(*c, value);
    net::write_bytes(*c, data.data(), static_cast<uint32_t>(data.size()));
    // read_status sends what is still buffered before waiting, as NetLink::Request::status relies
    // on. The connection closes as c goes out of scope.
    return net::read_status(*c);
}

}  // namespace backup
