/*
 * Keeps the machine-to-address map of LAN peers with a last-heard time per machine, under one
 * mutex that every member takes. peer_record is the only writer that notifies. Its listeners are
 * kept in registration order with ids from next_listener_id_, and they run while that mutex is
 * held, which is why a listener must not call back into the table. forget and restore change rows
 * silently, and PeerSubscription::reset removes its listener through unsubscribe.
 */
#include "src/repository/peer_table.h"

#include <algorithm>

namespace backup {

void PeerTable::peer_record(const rtl::U8String& machine, const PeerAddress& address) {
    // Checked before locking, so the own machine gets neither an address nor a heard time.
    if (machine == own_machine_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    // Stamped on every call, so an unchanged announcement still refreshes last_heard.
    heard_[machine] = std::time(nullptr);
    auto [it, inserted] = entries_.try_emplace(machine, address);
    // An existing peer at the same address notifies nobody; only a new machine or a moved one
    // reaches the listeners.
    if (!inserted && it->second == address) return;
    it->second = address;
    for (const auto& [id, listener] : listeners_) listener(machine);
}

PeerAddress PeerTable::peer_find(const rtl::U8String& machine) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(machine);
    return it == entries_.end() ? PeerAddress(boost::asio::ip::address_v4::any()) : it->second;
}

std::vector<rtl::U8String> PeerTable::peer_list() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<rtl::U8String> machines;
    machines.reserve(entries_.size());
    for (const auto& [machine, address] : entries_) machines.emplace_back(machine);
    return machines;
}

std::vector<PeerEntry> PeerTable::entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<PeerEntry> rows;
    for (const auto& [machine, address] : entries_) {
        // A row without a heard time shows 0.
        const auto heard = heard_.find(machine);
        rows.push_back(
            {rtl::U8String(machine), address, heard == heard_.end() ? 0 : heard->second});
    }
    // Sorted by machine name, since the hash map's order is arbitrary.
    std::sort(rows.begin(), rows.end(), [](const PeerEntry& a, const PeerEntry& b) {
        return a.machine.str() < b.machine.str();
    });
    return rows;
}

void PeerTable::forget(const rtl::U8String& machine) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.erase(machine.str());
    heard_.erase(machine.str());
}

void PeerTable::restore(const PeerEntry& entry) {
    if (entry.machine == own_machine_) return;
    std::lock_guard<std::mutex> lock(mutex_);
    entries_[entry.machine] = entry.address;
    heard_[entry.machine] = entry.last_heard;
}

void PeerTable::peer_subscribe(PeerListener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    listeners_.emplace_back(next_listener_id_++, std::move(listener));
}

PeerSubscription PeerTable::subscribe(PeerListener listener) {
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t id = next_listener_id_++;
    listeners_.emplace_back(id, std::move(listener));
    return PeerSubscription(*this, id);
}

void PeerTable::unsubscribe(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void PeerSubscription::reset() {
    if (table_ != nullptr) table_->unsubscribe(id_);
    table_ = nullptr;
}

PeerTable& peer_table(const rtl::U8String& own_machine) {
    // Built by the first call; the own machine passed on any later call is ignored.
    static PeerTable table(own_machine);
    return table;
}

}  // namespace backup
