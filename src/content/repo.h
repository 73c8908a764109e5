// The repository: one façade over its two parts, an ObjectStore (sealed
// envelopes by id) and a BackupCatalogue (sources and backup records), with
// the content model that uses both (4 MiB blocks, block-index objects,
// listings, walks, searches, store and restore, compression of one object),
// the repository lock and the identity (locator, key, own device). Every
// repository kind is this class holding its own parts; callers never need
// to know which kind they hold.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <utility>
#include <vector>

#include "rtl/func.h"
#include "rtl/tstring.h"
#include "src/base/shared_mutex.h"
#include "src/base/thread_annotations.h"
#include "src/content/backup_catalogue.h"
#include "src/content/node.h"
#include "src/content/object_store.h"
#include "src/crypto/repo_cipher.h"
#include "src/store/map_file.h"
#include "src/store/object.h"

namespace backup {

inline constexpr uint64_t kIdsPerIndex = kBlockSize / 32;       // 131072
inline constexpr uint64_t kSpan = uint64_t{1} << 39;            // 512 GiB under one full index
inline constexpr uint64_t kLargestContent = uint64_t{1} << 56;  // three-level tree

using BackupVisitor = rtl::Func<bool(BackupInfo&)>;
using BlockVisitor = rtl::Func<void(const Id&, uint64_t)>;
using NodeVisitor = rtl::Func<bool(const rtl::U8String&, const Node&)>;
// Called with the byte count of each block once it is stored; may throw to
// stop (a stop request inside one large file).
using BlockDone = rtl::Func<void(uint64_t)>;

struct CompressBatch;

inline constexpr const char* kWriting = "writing of objects";
inline constexpr const char* kUpkeep = "upkeep of objects here";

// What tending a repository in place needs beyond its objects and records
// (giving way to a process that waits for it, the catalogue's settings):
// only the folder kind has it.
class RepoUpkeep {
  public:
    virtual ~RepoUpkeep() = default;
    virtual const std::string& folder() const = 0;
    // True while another process waits for this repository.
    virtual bool others_waiting() const = 0;
    virtual rtl::U8String get_setting(const rtl::U8String& name) = 0;
    // Refused (failed) on a read-only open.
    virtual Status set_setting(const rtl::U8String& name, const rtl::U8String& value) = 0;
};

struct RepoIdentity {
    std::string locator;
    bool read_only = false;
    InstallationKey key{};
    rtl::U8String machine;  // this installation's device name (own backups)
};

class Repository {
  public:
    using SharedGuard = std::shared_lock<SharedMutex>;
    using ExclusiveGuard = std::unique_lock<SharedMutex>;

    Repository(const RepoIdentity& identity, StoreRoles store,
               std::unique_ptr<BackupCatalogue> catalogue);
    Repository(const Repository&) = delete;
    Repository& operator=(const Repository&) = delete;
    virtual ~Repository();

    ObjectReader& objects() { return *store_; }
    BackupCatalogue& catalogue() { return *catalogue_; }
    // The store's other roles, null when the kind has none (a pool and a
    // checked source only read; only where the repository lives is it tended).
    ObjectWriter* object_writer() { return writes_; }
    ObjectUpkeep* object_upkeep() { return upkeep_; }
    // What tending it in place needs beyond objects and records; null but
    // for a folder.
    virtual RepoUpkeep* upkeep() { return nullptr; }
    // upkeep(), or an Exception whose Status names this repository.
    RepoUpkeep& require_upkeep(const std::string& doing);
    // The one refusal of a role the kind does not have, naming the repository.
    Status lacks(const std::string& role) const;

    // The object store's operations, under the names the LAN requests use.
    bool exists(const Id& id) { return store_->exists(id); }
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) {
        store_->read_raw(buffer, capacity, id);
    }
    // One writer at a time appends, whichever thread stores.
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
        if (writes_ == nullptr) return lacks(kWriting);
        MutexLock one_writer(writer_);
        return writes_->write_raw(envelope, length, id);
    }
    Status write_many(std::span<const EnvelopeRef> envelopes) {
        if (writes_ == nullptr) return lacks(kWriting);
        MutexLock one_writer(writer_);
        return writes_->write_many(envelopes);
    }
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
        if (writes_ == nullptr) return lacks(kWriting);
        MutexLock one_writer(writer_);
        return writes_->replace_raw(envelope, length, id);
    }
    Status remove(const Id& id) {
        if (upkeep_ == nullptr) return lacks(kUpkeep);
        return upkeep_->remove(id);
    }
    // Collects the streamed listing (for callers that need it whole).
    Status list_objects(IdList& objects);
    // Nothing to make durable where nothing can be written.
    void commit() {
        if (writes_ == nullptr) return;
        MutexLock one_writer(writer_);
        writes_->commit();
    }
    void abort() { store_->abort(); }

    // The catalogue's operations.
    Status list_devices(DeviceList& devices) { return catalogue_->list_devices(devices); }
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) {
        return catalogue_->list_tasks(device, tasks);
    }
    Status get_task_path(TaskId task, rtl::U8String& path) {
        return catalogue_->get_task_path(task, path);
    }
    Status delete_task(TaskId task) { return catalogue_->delete_task(task); }
    Status list_backups(TaskId task, IdList& backups) {
        return catalogue_->list_backups(task, backups);
    }
    Status get_backup(const Id& backup, BackupInfo& info) {
        return catalogue_->get_backup(backup, info);
    }
    Status add_backup(BackupInfo& info) { return catalogue_->add_backup(info); }
    Status set_compress(const Id& backup, BackupInfo& info) {
        return catalogue_->set_compress(backup, info);
    }
    Status delete_backup(const Id& backup) { return catalogue_->delete_backup(backup); }
    // The backups of this installation's own device.
    Status list_own_backups(IdList& backups);

    // Searches over the catalogue and the trees. A source or backup list the
    // catalogue cannot give throws (no backups is not the same as unreadable);
    // a single record or path that cannot be read is skipped.
    bool search_path(const rtl::U8String& device, const rtl::U8String& path,
                     const BackupVisitor& visit);
    bool for_each_backup(const rtl::U8String& device, const BackupVisitor& visit);
    bool search_last_backup(const rtl::U8String& device, const rtl::U8String& path, Node& node);

    // Content model.
    void store_file(MappedFile& file, uint64_t length, Id& id, const BlockDone* on_block = nullptr);
    void store_bytes(const uint8_t* bytes, size_t length, Id& id);
    void put_object(const uint8_t* payload, size_t length, uint64_t size, const Id& id);
    // put_object with the caller's envelope buffer (kMaxEnvelope bytes).
    void seal_and_write(uint8_t* envelope, const uint8_t* payload, size_t length, uint64_t size,
                        const Id& id);
    void read_content(uint8_t* buffer, uint64_t& length, const Id& id);
    void read_payload(uint8_t* buffer, uint64_t length, const Id& id);
    // read_payload through the caller's envelope buffer (kMaxEnvelope bytes).
    void read_payload_with(uint8_t* envelope, uint8_t* buffer, uint64_t length, const Id& id) {
        decode_payload(envelope, buffer, length, id, true);
    }
    std::pair<uint64_t, uint64_t> object_size(const Id& id);  // (content size, envelope length)
    void walk_blocks(const Id& id, uint64_t size, const BlockVisitor& visit);
    // One block of `length` bytes through the caller's pair, unchecked: the
    // caller checks the whole content it belongs to.
    void decode_block(uint8_t* envelope, uint8_t* plain, uint64_t length, const Id& id) {
        decode_payload(envelope, plain, length, id, false);
    }
    // One file, waiting for its end. With `jobs`, blocks are decoded on its
    // workers and written at their offsets; blocks of zeros are skipped, so
    // the file stays sparse.
    void restore_to_file(MappedFile& file, uint64_t length, const Id& id,
                         class JobQueue* jobs = nullptr);
    // Re-seals one object with LZMA unless that was tried before.
    void compress_object(const Id& id);
    // With `jobs`, the objects are compressed on its workers; the top one
    // (whose mark says the tree was done) only after all others. With a
    // `batch` too, contents of one object are gathered into jobs of several.
    void compress_tree(const Id& id, class JobQueue* jobs = nullptr,
                       CompressBatch* batch = nullptr);
    // Posts what `batch` gathered as one job (nothing when it is empty).
    void post_compress_batch(CompressBatch& batch, class JobQueue& jobs);
    NodeList read_listing(const Id& id);
    NodeList children_of(const Node& node);
    void fill_sizes(NodeList& nodes);
    // `relative_path` is "/dir/file": split on "/" only, since a name may hold "\".
    Status find_in_tree(Node& node, const rtl::U8String& relative_path);
    // Visits `start` as `path`, then every node below it as `path` "/" names.
    bool for_each_node(const rtl::U8String& path, const Node& start, const NodeVisitor& visit);

    SharedGuard lock_shared();
    ExclusiveGuard lock_exclusive();

    const std::string& locator() const { return locator_; }
    bool read_only() const { return read_only_; }
    const rtl::U8String& machine() const { return machine_; }
    const RepoCipher& cipher() const { return cipher_; }
    std::atomic<uint64_t> activity{0};

  private:
    ObjectHeader read_header(const Id& id);
    // Decodes exactly `length` payload bytes through `envelope` (kMaxEnvelope
    // bytes); `verify` checks a leaf's or a listing's content against its id.
    void decode_payload(uint8_t* envelope, uint8_t* buffer, uint64_t length, const Id& id,
                        bool verify);
    void read_content_with(uint8_t* envelope, uint8_t* buffer, uint64_t& length, const Id& id);

    std::string locator_;
    bool read_only_;
    rtl::U8String machine_;
    RepoCipher cipher_;
    // The write path's locks, outermost first; a thread takes them only in
    // this order and never waits on an outer one while holding an inner one:
    //  1. lock_ (lock_shared / lock_exclusive): the repository. Shared for
    //     every task run and every peer request, exclusive for clean, repair
    //     and compress's give-way. A waiting exclusive holder holds no new
    //     shared holder back (SharedMutex), and is woken by the last to leave.
    //  2. writer_: one writer at a time, taken per write_raw / write_many /
    //     replace_raw / commit (a backup's batch is one write_many: one lock
    //     per batch). A store serving several requests at once
    //     (parallel_requests() > 1, a peer) is written directly by a copy
    //     and serialises itself.
    //  3. the store's own lock (PackStore::pack_lock): shared for lookups and
    //     reads, exclusive for the table of packs, the slots and the ids in
    //     flight; let go while a large envelope or a batch is copied into
    //     its taken slots, so readers go on beside the copy. Behind writer_
    //     the copies never overlap, so no lock of their own is needed.
    // Guarded members are annotated; `make thread-safety` checks them.
    SharedMutex lock_;
    Mutex writer_;
    // The catalogue closes before the store (its files sit beside the packs
    // and the store may hold the folder's lock).
    std::unique_ptr<ObjectReader> store_;
    ObjectWriter* writes_ STOWBOX_PT_GUARDED_BY(writer_);
    ObjectUpkeep* upkeep_;
    std::unique_ptr<BackupCatalogue> catalogue_;
};

// Contents of one object waiting to be compressed together: a job's hand-over
// to a worker costs about as much as compressing a few kilobytes, so small
// files go to the workers some at a time.
struct CompressBatch {
    static constexpr size_t kMostObjects = 64;
    static constexpr uint64_t kMostBytes = uint64_t{1} << 20;
    std::vector<Id> ids;
    uint64_t bytes = 0;
};

using RepoPtr = std::shared_ptr<Repository>;

// The payload length of an object whose header announces `size`.
uint64_t payload_length_for(uint64_t size);

// Reports and throws `failed`: the object's content does not match its id.
[[noreturn]] void content_damaged(const Id& id, int line, const std::string& why = "");

}  // namespace backup
