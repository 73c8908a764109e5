#include "src/lan/datagram_handler.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <thread>

#include "src/lan/banner.h"

namespace backup {

void sleep_for(std::chrono::milliseconds delay) {
    std::this_thread::sleep_for(delay);
}

DatagramHandler::DatagramHandler(LanIdentity identity, PeerTable& table, uint16_t answer_port,
                                 Sleeper sleep, AdmissionLimits limits, PeerAdmission::Clock clock)
    : identity_(std::move(identity)),
      banner_(make_banner(identity_)),
      admission_(table, limits, std::move(clock)),
      answer_port_(answer_port),
      sleep_(std::move(sleep)) {}

void DatagramHandler::handle(std::string_view bytes, const boost::asio::ip::address& sender) {
    if (!sender.is_v4()) return;
    const std::optional<Datagram> datagram = read_datagram(bytes);
    if (!datagram || datagram->organisation != identity_.organisation) return;
    if (datagram->kind == Datagram::query) {
        answer(sender);
        return;
    }
    // Never listed, so never counted against the bounds either.
    if (datagram->machine != identity_.machine.str())
        admission_.announce(rtl::U8String(datagram->machine), sender);
}

void DatagramHandler::answer(const boost::asio::ip::address& asker) {
    using boost::asio::ip::udp;
    boost::asio::io_context io;
    const udp::endpoint target(asker, answer_port_);
    udp::socket socket(io, target.protocol());
    for (int i = 0; i < kAnswerCount; ++i) {
        if (i > 0) sleep_(kAnswerGap);
        socket.send_to(boost::asio::buffer(banner_), target);  // raises "send_to"
    }
}

}  // namespace backup
