// The server's live connections: admission within the limits (so many at
// once, so many from one address), and at exit the shutdown of every
// socket and the wait for every connection thread to end.
#pragma once

#include <boost/asio/ip/address.hpp>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "src/net/tcp_socket.h"

namespace backup::net {

struct ConnectionLimits {
    size_t max_connections = 64;
    size_t max_per_address = 8;
};

class ConnectionTable {
  public:
    ConnectionTable() = default;
    ConnectionTable(const ConnectionTable&) = delete;
    ConnectionTable& operator=(const ConnectionTable&) = delete;
    // Shuts every socket down, which wakes its thread, and waits until
    // every connection removed itself.
    ~ConnectionTable();

    // The connection's number, or nullopt when the table is full or
    // `address` holds its share already.
    std::optional<uint64_t> admit(SharedSocket socket, const boost::asio::ip::address& address,
                                  const ConnectionLimits& limits);
    // Called by the connection as the very last thing it does.
    void remove(uint64_t id);
    size_t size() const;

  private:
    struct Entry {
        SharedSocket socket;
        boost::asio::ip::address address;
    };

    mutable std::mutex mutex_;
    std::condition_variable ended_;
    std::map<uint64_t, Entry> entries_;
    std::map<boost::asio::ip::address, size_t> per_address_;
    uint64_t last_ = 0;
};

}  // namespace backup::net
