// A NetConnection over memory, and the helpers the byte-level tests share.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "src/net/memory_transport.h"
#include "src/net/net_connection.h"

namespace backup::net::testing {

using Bytes = std::vector<uint8_t>;

// Owns its input so the transport's view of it stays valid.
struct MemoryConnection {
    explicit MemoryConnection(Bytes in = {}) : input(std::move(in)) {
        auto owned = std::make_unique<MemoryTransport>(std::span<const uint8_t>(input));
        transport = owned.get();
        connection = std::make_unique<NetConnection>(std::move(owned));
    }

    // Everything written so far, after a flush.
    const Bytes& sent() {
        connection->flush();
        return transport->output();
    }

    Bytes input;
    MemoryTransport* transport;
    std::unique_ptr<NetConnection> connection;
};

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

inline Bytes u32_bytes(uint32_t v) {
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
            static_cast<uint8_t>(v >> 24)};
}

inline Bytes u64_bytes(uint64_t v) {
    Bytes b(8);
    for (int i = 0; i < 8; ++i) b[i] = static_cast<uint8_t>(v >> (8 * i));
    return b;
}

}  // namespace backup::net::testing
