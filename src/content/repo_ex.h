// The common base of every repository kind: identity, key material, the
// repository lock, and the content model on top of the raw operations
// (4 MiB blocks, block-index objects, listings, walks and searches).
#pragma once

#include <atomic>
#include <boost/thread/lock_types.hpp>
#include <boost/thread/shared_mutex.hpp>
#include <cstdint>
#include <utility>

#include "src/store/map_file.h"
#include "src/content/node.h"
#include "src/store/object.h"
#include "src/content/repo.h"
#include "src/crypto/repo_cipher.h"

namespace backup {

inline constexpr uint64_t kIdsPerIndex = kBlockSize / 32;       // 131072
inline constexpr uint64_t kSpan = uint64_t{1} << 39;            // 512 GiB under one full index
inline constexpr uint64_t kLargestContent = uint64_t{1} << 56;  // three-level tree

using BlockVisitor = rtl::Func<void(const Id&, uint64_t)>;
using NodeVisitor = rtl::Func<bool(const rtl::U8String&, const Node&)>;
// Called with the byte count of each block once it is stored; may throw to
// stop (a stop request inside one large file).
using BlockDone = rtl::Func<void(uint64_t)>;

class RepoEx : public Repo {
  public:
    using SharedGuard = boost::shared_lock<boost::upgrade_mutex>;
    using ExclusiveGuard = boost::unique_lock<boost::upgrade_mutex>;

    // `machine` is this installation's device name (list_own_backups).
    RepoEx(rtl::WString locator, bool read_only, const InstallationKey& key, rtl::U8String machine);

    // Slots with a base behaviour.
    bool search_path(const rtl::U8String& device, const rtl::U8String& path,
                     const BackupVisitor& visit) override;
    bool for_each_backup(const rtl::U8String& device, const BackupVisitor& visit) override;
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override;
    Status get_task_path(TaskId task, rtl::U8String& path) override;
    Status list_devices(DeviceList& devices) override;
    void abort() override {}
    bool exists(const Id& id, void** hint = nullptr) override;
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id,
                  void** hint = nullptr) override;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id,
                     int reserved = 0) override;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id, void* hint) override;
    Status remove(const Id& id) override;
    void compress_object(const Id& id) override;
    Status add_backup(BackupInfo& info) override;
    Status delete_task(TaskId task) override;
    Status list_own_backups(int reserved, IdList& backups) override;
    Status list_backups(TaskId task, IdList& backups) override;
    Status get_backup(const Id& backup, BackupInfo& info) override;
    Status set_compress(const Id& backup, BackupInfo& info) override;
    Status delete_backup(const Id& backup) override;
    Status list_objects(IdList& objects) override;
    void commit() override;
    void reserved() override;

    // Content model.
    void store_file(MappedFile& file, uint64_t length, Id& id, const BlockDone* on_block = nullptr);
    void store_bytes(const uint8_t* bytes, size_t length, Id& id);
    void put_object(const uint8_t* payload, size_t length, uint64_t size, const Id& id);
    void read_content(uint8_t* buffer, uint64_t& length, const Id& id, void** hint = nullptr);
    void read_payload(uint8_t* buffer, uint64_t length, const Id& id);
    std::pair<uint64_t, uint64_t> object_size(const Id& id);  // (content size, envelope length)
    void walk_blocks(const Id& id, uint64_t size, const BlockVisitor& visit);
    void restore_to_file(MappedFile& file, uint64_t length, const Id& id);
    void compress_tree(const Id& id);
    NodeList read_listing(const Id& id);
    NodeList children_of(const Node& node);
    void fill_sizes(NodeList& nodes);
    Status find_in_tree(Node& node, const rtl::U8String& relative_path);
    bool for_each_node(const rtl::U8String& path, const Node& start, const NodeVisitor& visit);
    bool search_last_backup(const rtl::U8String& device, const rtl::U8String& path, Node& node);

    SharedGuard lock_shared();
    ExclusiveGuard lock_exclusive();

    const rtl::WString& locator() const { return locator_; }
    bool read_only() const { return read_only_; }
    const rtl::U8String& machine() const { return machine_; }
    const RepoCipher& cipher() const { return cipher_; }
    std::atomic<uint64_t> activity{0};

  protected:
    boost::upgrade_mutex lock;

  private:
    ObjectHeader read_header(const Id& id, void** hint = nullptr);
    // Decodes exactly `length` payload bytes; `verify` checks a leaf's or a
    // listing's content against its id.
    void decode_payload(uint8_t* buffer, uint64_t length, const Id& id, bool verify);
    void store_blocks(MappedFile& file, uint64_t offset, uint64_t length, Id& id, class Sha256* top,
                      const BlockDone* on_block);

    rtl::WString locator_;
    bool read_only_;
    rtl::U8String machine_;
    RepoCipher cipher_;
};

// The payload length of an object whose header announces `size`.
uint64_t payload_length_for(uint64_t size);

}  // namespace backup
