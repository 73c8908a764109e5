// Where sealed envelopes live, by id: the object half of a repository. The
// folder kind keeps them in packs, the test kind in memory, a peer behind
// the LAN protocol. Each operation matches one request of that protocol.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "rtl/func.h"
#include "src/base/block.h"
#include "src/base/status.h"

namespace backup {

using IdList = std::vector<Id>;
// One piece of a listing; the span is valid only during the call.
using IdPieceVisitor = rtl::Func<void(std::span<const Id>)>;
// One envelope of a batched read; `envelope` is null when the id is absent.
using EnvelopeVisitor = rtl::Func<void(const Id&, const uint8_t* envelope, uint64_t length)>;
// One envelope of a batched write.
struct EnvelopeRef {
    Id id;
    const uint8_t* bytes;
    uint64_t length;
};

class ObjectStore {
  public:
    ObjectStore() = default;
    ObjectStore(const ObjectStore&) = delete;
    ObjectStore& operator=(const ObjectStore&) = delete;
    virtual ~ObjectStore() = default;

    virtual bool exists(const Id& id) = 0;
    // present[i] tells whether ids[i] is stored.
    virtual std::vector<bool> exists_many(std::span<const Id> ids);
    // capacity: in the buffer size, out the bytes read. Throws when absent.
    virtual void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) = 0;
    // Each envelope in turn, in the order asked.
    virtual void read_many(std::span<const Id> ids, const EnvelopeVisitor& visit);
    // Adds an envelope unless the id is stored already.
    virtual Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) = 0;
    // write_raw of each in turn; the first failure ends it.
    virtual Status write_many(std::span<const EnvelopeRef> envelopes);
    // Stores a new envelope for an id (a recompressed one), stored or not.
    virtual Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) = 0;
    virtual Status remove(const Id& id) = 0;
    // Every stored id, in pieces, so a large store never builds one list.
    // The visitor must not call back into the store (it may hold its lock).
    virtual void list_objects(const IdPieceVisitor& visit) = 0;
    // Makes what was written durable.
    virtual void commit() = 0;
    // Cancels a request in flight; only a store behind a connection has one.
    virtual void abort() {}
    // How many requests it serves at once to good effect (a peer over several
    // connections). Above one, its operations may be called from that many
    // threads at once, writes included, outside Repository's one writer.
    virtual unsigned parallel_requests() const { return 1; }
};

}  // namespace backup
