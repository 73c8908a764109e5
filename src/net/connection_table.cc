/*
 * Keeps one entry per admitted connection and a count per address under one mutex, so the limits
 * are checked and released together, and the destructor can wake and then wait out every
 * connection.
 */
#include "src/net/connection_table.h"

#include <sys/socket.h>

namespace backup::net {

ConnectionTable::~ConnectionTable() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (const auto& [id, entry] : entries_) ::shutdown(entry.socket->get(), SHUT_RDWR);
    // The wait releases the mutex, which lets each connection's remove() run; it returns once the
    // last removal notifies.
    ended_.wait(lock, [this] { return entries_.empty(); });
}

std::optional<uint64_t> ConnectionTable::admit(SharedSocket socket,
                                               const boost::asio::ip::address& address,
                                               const ConnectionLimits& limits) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (entries_.size() >= limits.max_connections) return std::nullopt;
    size_t& from_address = per_address_[address];
    if (from_address >= limits.max_per_address) return std::nullopt;
    ++from_address;
    // The id is pre-incremented, so the first one is 1.
    entries_.emplace(++last_, Entry{std::move(socket), address});
    return last_;
}

void ConnectionTable::remove(uint64_t id) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = entries_.find(id);
    if (it == entries_.end()) return;
    const auto count = per_address_.find(it->second.address);
    // A count that reaches zero is erased, so the map holds only addresses with live connections.
    if (--count->second == 0) per_address_.erase(count);
    entries_.erase(it);
    if (entries_.empty()) ended_.notify_all();
}

size_t ConnectionTable::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
}

}  // namespace backup::net
