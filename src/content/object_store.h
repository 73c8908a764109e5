// Where sealed envelopes live, by id: the object half of a repository, in
// three roles (reading, writing, maintenance) so a kind implements only the
// ones it has. The folder kind keeps them in packs, the test kind in memory,
// a peer behind the LAN protocol.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <type_traits>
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

// Reading: every kind has it.
class ObjectReader {
  public:
    ObjectReader() = default;
    ObjectReader(const ObjectReader&) = delete;
    ObjectReader& operator=(const ObjectReader&) = delete;
    virtual ~ObjectReader() = default;

    virtual bool exists(const Id& id) = 0;
    // present[i] tells whether ids[i] is stored.
    virtual std::vector<bool> exists_many(std::span<const Id> ids);
    // capacity: in the buffer size, out the bytes read. Throws when absent.
    virtual void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) = 0;
    // Each envelope in turn, in the order asked.
    virtual void read_many(std::span<const Id> ids, const EnvelopeVisitor& visit);
    // Cancels a request in flight; only a store behind a connection has one.
    virtual void abort() {}
    // How many requests it serves at once to good effect (a peer over several
    // connections). Above one, its operations may be called from that many
    // threads at once, writes included, outside Repository's one writer.
    virtual unsigned parallel_requests() const { return 1; }
};

// Writing: the kinds that take new envelopes (a folder, a bucket, a peer, a
// mailbox), not the ones that only read others (a pool, a checked source).
class ObjectWriter {
  public:
    virtual ~ObjectWriter() = default;
    // Adds an envelope unless the id is stored already.
    virtual Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) = 0;
    // write_raw of each in turn; the first failure ends it.
    virtual Status write_many(std::span<const EnvelopeRef> envelopes);
    // Stores a new envelope for an id (a recompressed one), stored or not.
    virtual Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) = 0;
    // Makes what was written durable.
    virtual void commit() = 0;
};

// Maintenance: what clean and repair do where the repository lives; a peer
// or a mailbox has no request for it.
class ObjectUpkeep {
  public:
    virtual ~ObjectUpkeep() = default;
    virtual Status remove(const Id& id) = 0;
    // Every stored id, in pieces, so a large store never builds one list.
    // The visitor must not call back into the store (it may hold its lock).
    virtual void list_objects(const IdPieceVisitor& visit) = 0;
};

// A store with every role: a folder's packs, a bucket, the test kinds.
class ObjectStore : public ObjectReader, public ObjectWriter, public ObjectUpkeep {};

// The roles one kind's store plays: `reader` owns it, the others point into
// it or are null when the kind has no such role.
// The roles follow from the store's type, so no kind is ever cast.
struct StoreRoles {
    std::unique_ptr<ObjectReader> reader;
    ObjectWriter* writer = nullptr;
    ObjectUpkeep* upkeep = nullptr;

    template <class Store>
    StoreRoles(std::unique_ptr<Store> store)  // NOLINT: implicit, any kind's store
        : writer(writer_of(store.get())), upkeep(upkeep_of(store.get())) {
        reader = std::move(store);
    }

  private:
    template <class Store>
    static ObjectWriter* writer_of(Store* store) {
        if constexpr (std::is_base_of_v<ObjectWriter, Store>) return store;
        return nullptr;
    }
    template <class Store>
    static ObjectUpkeep* upkeep_of(Store* store) {
        if constexpr (std::is_base_of_v<ObjectUpkeep, Store>) return store;
        return nullptr;
    }
};

}  // namespace backup
