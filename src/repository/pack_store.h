// The object store of a repository folder: envelopes in numbered packs
// N.pck / N.idx. Reads and writes look the holding pack up in the packs'
// in-memory indexes; a pack that cannot be read whole stays listed as
// damaged and is never written. Also the lost-index repair's access to the
// envelopes of packs whose index is gone.
#pragma once

#include <boost/thread/shared_mutex.hpp>
#include <forward_list>
#include <memory>
#include <string>
#include <vector>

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

    // For the index repair: the envelopes of packs whose index is lost, and
    // adopting one of them for an id (true when one is sealed for it).
    struct LostEnvelope {
        ObjectPack* pack;
        PackLocation at;
        bool taken = false;
    };
    std::vector<LostEnvelope> scan_lost_packs();
    bool adopt_lost(std::vector<LostEnvelope>& envelopes, const Id& id, const RepoCipher& cipher);
    // Writes the rebuilt indexes; the names of the packs that got one.
    std::vector<std::string> finish_lost_packs(const std::vector<LostEnvelope>& envelopes);

  private:
    void open_packs();
    ObjectPack* holder_of(const Id& id);  // pack_lock held
    ObjectPack* create_pack_with(const uint8_t* envelope, uint64_t length,
                                 const Id& id);                                   // exclusive held
    Status put_anywhere(const uint8_t* envelope, uint64_t length, const Id& id);  // exclusive held
    std::string pack_base(size_t number) const;

    std::shared_ptr<const FolderHold> hold_;
    bool read_only_;
    FileSystem& fs_;
    std::forward_list<std::unique_ptr<ObjectPack>> packs;  // most recently opened first
    size_t pack_total_ = 0;
    mutable boost::upgrade_mutex pack_lock;
};

}  // namespace backup
