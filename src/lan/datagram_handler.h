// What the receiving task does with one datagram: an announcement of our
// organisation goes into the peer table, within the bounds of its
// admission (peer_admission.h); a "who is" query for our
// organisation is answered with our banner, three times, 100 ms apart, to
// the sender's address at the LAN port.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "src/lan/lan_identity.h"
#include "src/lan/peer_admission.h"
#include "src/repository/peer_table.h"

namespace backup {

using Sleeper = std::function<void(std::chrono::milliseconds)>;

// Blocks the calling thread for the given time.
void sleep_for(std::chrono::milliseconds delay);

class DatagramHandler {
  public:
    static constexpr int kAnswerCount = 3;
    static constexpr std::chrono::milliseconds kAnswerGap{100};

    DatagramHandler(LanIdentity identity, PeerTable& table, uint16_t answer_port,
                    Sleeper sleep = sleep_for, AdmissionLimits limits = {},
                    PeerAdmission::Clock clock = std::chrono::steady_clock::now);

    // Runs on the receiving thread; unknown, foreign and IPv6 datagrams are
    // dropped silently. An answer that cannot be sent raises.
    void handle(std::string_view bytes, const boost::asio::ip::address& sender);

  private:
    void answer(const boost::asio::ip::address& asker);

    const LanIdentity identity_;
    const std::string banner_;
    PeerAdmission admission_;
    const uint16_t answer_port_;
    const Sleeper sleep_;
};

}  // namespace backup
