#include "src/net/net_message.h"

#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <memory>
#include <mutex>

#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "src/repository/peer_table.h"
#include "src/repository/repository.h"

namespace backup {

namespace {

// The process-wide handler; copied out under the mutex so that a handler
// replaced while a message is delivered stays alive for that message.
struct HandlerSlot {
    std::mutex mutex;
    std::shared_ptr<const MessageHandler> handler;
};

HandlerSlot& slot() {
    static HandlerSlot s;
    return s;
}

}  // namespace

void net_set_message_handler(MessageHandler handler) {
    auto shared = handler ? std::make_shared<const MessageHandler>(std::move(handler)) : nullptr;
    std::lock_guard<std::mutex> lock(slot().mutex);
    slot().handler = std::move(shared);
}

int32_t net_send_message(const rtl::U8String& name, uint32_t value, std::span<const uint8_t> data,
                         const rtl::U8String& peer_machine, const net::ConnectOptions& options) {
    const PeerAddress address = peers().peer_find(peer_machine);
    // Connecting to the unspecified address would reach this very host.
    if (address.is_unspecified())
        throw boost::system::system_error(boost::asio::error::host_unreachable, "connect");
    auto c = net::net_connect(address, net::own_credentials(), options);
    net::write_request_header(*c, net::kOpMessage,
                              net::wire_size_text(name.view()) + 4 + 4 + data.size());
    net::write_text(*c, name.view());
    net::write_u32(*c, value);
    net::write_bytes(*c, data.data(), static_cast<uint32_t>(data.size()));
    return net::read_status(*c);
}

namespace net {

int32_t deliver_message(const rtl::U8String& sender, const rtl::U8String& name, uint32_t value,
                        std::span<const uint8_t> data) {
    std::shared_ptr<const MessageHandler> handler;
    {
        std::lock_guard<std::mutex> lock(slot().mutex);
        handler = slot().handler;
    }
    if (!handler) return unsupported;
    return (*handler)(sender, name, value, data);
}

}  // namespace net
}  // namespace backup
