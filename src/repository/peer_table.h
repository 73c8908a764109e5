// The process-wide table of LAN peers: `machine` -> the address it was last
// heard from. Discovery fills it; the network repository, the peer pool, the
// replication and the settings push look peers up in it.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "rtl/tstring.h"

namespace backup {

using PeerAddress = boost::asio::ip::address;
using PeerListener = std::function<void(const rtl::U8String& machine)>;

class PeerTable {
  public:
    explicit PeerTable(rtl::U8String own_machine) : own_machine_(std::move(own_machine)) {}

    // Records a peer; listeners hear of a new peer or a moved one. The own
    // machine is never listed.
    void peer_record(const rtl::U8String& machine, const PeerAddress& address);
    // The unspecified address when the machine is unknown.
    PeerAddress peer_find(const rtl::U8String& machine) const;
    std::vector<rtl::U8String> peer_list() const;
    void peer_subscribe(PeerListener listener);

  private:
    const rtl::U8String own_machine_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PeerAddress> entries_;
    std::vector<PeerListener> listeners_;
};

// The process's table, made on first use for the given own machine.
PeerTable& peer_table(const rtl::U8String& own_machine);

}  // namespace backup
