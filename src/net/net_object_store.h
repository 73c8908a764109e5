// The object half of a NetRepo: each store operation is one request to the
// peer. Listing and removing objects have no request (upkeep runs where the
// repository lives) and raise unsupported.
#pragma once

#include <memory>

#include "src/content/object_store.h"
#include "src/net/net_link.h"

namespace backup::net {

class NetObjectStore : public ObjectStore {
  public:
    explicit NetObjectStore(std::shared_ptr<NetLink> link) : link_(std::move(link)) {}

    bool exists(const Id& id) override;
    // An answer larger than the capacity sent closes the connection rather
    // than write past the caller's buffer.
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status remove(const Id& id) override;
    void list_objects(const IdPieceVisitor& visit) override;
    void commit() override;
    void abort() override { link_->abort(); }

  private:
    void send_envelope(uint16_t opcode, const uint8_t* envelope, uint64_t length, const Id& id,
                       int line);

    std::shared_ptr<NetLink> link_;
};

}  // namespace backup::net
