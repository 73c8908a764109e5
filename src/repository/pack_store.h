// The object store of a repository folder: envelopes in numbered packs
// N.pck / N.idx. Reads and writes look the holding pack up in the packs'
// in-memory indexes; a pack that cannot be read whole stays listed as
// damaged and is never written. Also the lost-index repair's access to the
// envelopes of packs whose index is gone.
#pragma once

#include <condition_variable>
#include <forward_list>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <set>
#include <string>
#include <vector>

#include "src/base/thread_annotations.h"
#include "src/content/object_store.h"
#include "src/crypto/repo_cipher.h"
#include "src/repository/folder_hold.h"
#include "src/store/pack.h"

namespace backup {

class PackStore final : public ObjectStore {
  public:
    // The packs' file operations go through `fs`, which must outlive the store.
    PackStore(std::shared_ptr<const FolderHold> hold, bool read_only,
              FileSystem& fs = posix_file_system());
    ~PackStore() override;

    bool exists(const Id& id) override;
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    // The new ones in one slot run of one pack, copied by one write outside the lock.
    Status write_many(std::span<const EnvelopeRef> envelopes) override;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status remove(const Id& id) override;
    // One piece per pack.
    void list_objects(const IdPieceVisitor& visit) override;
    void commit() override;

    size_t pack_count() const;
    // One line per pack that could not be opened whole: "0.pck: why".
    std::vector<std::string> damaged_packs() const;
    // Bytes of freed slots given back to the file system so far.
    uint64_t freed_bytes() const;

    // For the index repair: the envelopes of packs whose index is lost or
    // names envelopes its pack does not hold (those entries are dropped),
    // outside the slots of the sound entries; adopting one of them for an id
    // (true when one is sealed for it).
    struct LostEnvelope {
        ObjectPack* pack;
        PackLocation at;
        Block16 prefix;  // the first half of the ids it can be sealed for: the order kept
        bool taken = false;
    };
    std::vector<LostEnvelope> scan_lost_packs(const RepoCipher& cipher);
    bool adopt_lost(std::vector<LostEnvelope>& envelopes, const Id& id, const RepoCipher& cipher);
    // The tag covers only the first half of an id: an entry whose id differs
    // from a missing one only after that, and whose envelope is sealed for
    // the missing id, had its id damaged and is moved to it. How many moved.
    size_t rename_damaged_entries(const std::vector<Id>& missing, const RepoCipher& cipher);
    // Writes the rebuilt indexes; the names of the packs that got one. A
    // pack left holding nothing keeps its files as they are, listed as damaged.
    std::vector<std::string> finish_lost_packs();

  private:
    using Exclusive = WriteLock;
    using Shared = ReadLock;

    void open_packs() STOWBOX_REQUIRES(pack_lock);
    ObjectPack* holder_of(const Id& id) STOWBOX_REQUIRES_SHARED(pack_lock);
    // The write path's one channel: a failure is a Status naming the pack, never a throw.
    Status create_pack(const std::function<Status(ObjectPack&)>& first, ObjectPack*& created)
        STOWBOX_REQUIRES(pack_lock);
    Status create_pack_with(const uint8_t* envelope, uint64_t length, const Id& id,
                            ObjectPack*& created) STOWBOX_REQUIRES(pack_lock);
    Status put_anywhere(const uint8_t* envelope, uint64_t length, const Id& id)
        STOWBOX_REQUIRES(pack_lock);
    Status slot_anywhere(uint64_t length, uint64_t& offset, ObjectPack*& pack)
        STOWBOX_REQUIRES(pack_lock);
    Status write_outside_lock(const uint8_t* envelope, uint64_t length, const Id& id);
    // Until no writer fills a slot for `id` / for any id; `lock` holds pack_lock.
    template <class Lock>
    void await_id(Lock& lock, const Id& id) STOWBOX_REQUIRES_SHARED(pack_lock);
    void await_no_writers(Exclusive& lock) STOWBOX_REQUIRES(pack_lock);
    // The copy of `id` has ended: it leaves in_flight_; the caller lets go
    // of the lock and wakes the waiters.
    void land(const Id& id) STOWBOX_REQUIRES(pack_lock);
    void land_all(const std::vector<const EnvelopeRef*>& landing) STOWBOX_REQUIRES(pack_lock);
    std::string pack_base(size_t number) const;

    std::shared_ptr<const FolderHold> hold_;
    bool read_only_;
    FileSystem& fs_;
    // The store's one lock (the third of the write path's, see repo.h): shared
    // for lookups and reads, exclusive for the table of packs and the slots.
    mutable RwMutex pack_lock;
    // Most recently opened first.
    std::forward_list<std::unique_ptr<ObjectPack>> packs STOWBOX_GUARDED_BY(pack_lock);
    size_t pack_total_ STOWBOX_GUARDED_BY(pack_lock) = 0;
    // Ids whose envelope is being copied into a taken slot, outside the lock.
    std::set<Id> in_flight_ STOWBOX_GUARDED_BY(pack_lock);
    std::condition_variable_any settled_;  // an id left in_flight_
};

}  // namespace backup
