// The process-wide table of LAN peers: `machine` -> the address it was last
// heard from. Discovery fills it; the network repository, the peer pool, the
// replication and the settings push look peers up in it.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "rtl/tstring.h"
#include "src/repository/peer_address.h"

namespace backup {

// One row of the table as shown to people.
struct PeerEntry {
    rtl::U8String machine;
    PeerAddress address;
    std::time_t last_heard = 0;  // the last announcement, even an unchanged one
};
using PeerListener = std::function<void(const rtl::U8String& machine)>;

class PeerTable;

// Keeps a listener registered for as long as it lives. Listeners run on the
// receiving thread with the table's mutex held: a listener must neither call
// the table nor end a subscription.
class PeerSubscription {
  public:
    PeerSubscription() = default;
    PeerSubscription(PeerTable& table, uint64_t id) : table_(&table), id_(id) {}
    PeerSubscription(PeerSubscription&& other) noexcept { swap(other); }
    PeerSubscription& operator=(PeerSubscription&& other) noexcept {
        PeerSubscription(std::move(other)).swap(*this);
        return *this;
    }
    ~PeerSubscription() { reset(); }

    void reset();

  private:
    void swap(PeerSubscription& other) noexcept {
        std::swap(table_, other.table_);
        std::swap(id_, other.id_);
    }

    PeerTable* table_ = nullptr;
    uint64_t id_ = 0;
};

class PeerTable {
  public:
    explicit PeerTable(rtl::U8String own_machine) : own_machine_(std::move(own_machine)) {}

    // Records a peer; listeners hear of a new peer or a moved one. The own
    // machine is never listed.
    void peer_record(const rtl::U8String& machine, const PeerAddress& address);
    // The unspecified address when the machine is unknown.
    PeerAddress peer_find(const rtl::U8String& machine) const;
    std::vector<rtl::U8String> peer_list() const;
    // Every peer with its address and when it was last heard, by machine.
    std::vector<PeerEntry> entries() const;
    // Drops a peer (discovery's bound on the table); calls no listener.
    void forget(const rtl::U8String& machine);
    // Takes a row kept elsewhere (another process's table); calls no listener.
    void restore(const PeerEntry& entry);
    // A listener for the life of the process.
    void peer_subscribe(PeerListener listener);
    // A listener until the returned handle goes.
    [[nodiscard]] PeerSubscription subscribe(PeerListener listener);
    void unsubscribe(uint64_t id);

  private:
    const rtl::U8String own_machine_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, PeerAddress> entries_;
    std::unordered_map<std::string, std::time_t> heard_;
    std::vector<std::pair<uint64_t, PeerListener>> listeners_;  // in registration order
    uint64_t next_listener_id_ = 1;
};

// The process's table, made on first use for the given own machine.
PeerTable& peer_table(const rtl::U8String& own_machine);

}  // namespace backup
