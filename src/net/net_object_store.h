// The object half of a NetRepo: each store operation is one request to the
// peer. Listing and removing objects have no request (upkeep runs where the
// repository lives) and raise unsupported. Requests from several threads at
// once go over connections of their own (LinkPool); a batch of lookups
// spreads itself over them.
#pragma once

#include <memory>
#include <string>

#include "src/content/object_store.h"
#include "src/net/link_pool.h"

namespace backup::net {

// Reads and writes: upkeep runs where the repository lives, and the protocol
// has no request for it.
class NetObjectStore : public ObjectReader, public ObjectWriter {
  public:
    // `peer` names the other end in the failures raised ("127.0.0.1:5000"):
    // a socket's or a library's error leaves as an Exception naming it.
    NetObjectStore(std::unique_ptr<LinkPool> links, std::string peer)
        : links_(std::move(links)), peer_(std::move(peer)) {}

    bool exists(const Id& id) override;
    // Runs of exists, on up to most() connections at once.
    std::vector<bool> exists_many(std::span<const Id> ids) override;
    // An answer larger than the capacity sent closes the connection rather
    // than write past the caller's buffer.
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    void commit() override;
    void abort() override { links_->abort(); }
    unsigned parallel_requests() const override { return static_cast<unsigned>(links_->most()); }

  private:
    void send_envelope(uint16_t opcode, const uint8_t* envelope, uint64_t length, const Id& id,
                       int line);

    std::unique_ptr<LinkPool> links_;
    std::string peer_;
};

}  // namespace backup::net
