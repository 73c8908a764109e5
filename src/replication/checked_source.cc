/*
 * Wraps a peer's repository so that objects read from it are verified before they are handed on,
 * while its catalogue answers from the peer and refuses every change. checked_source pairs a
 * CheckedStore with a PeerCatalogue, and both hold the same peer pointer. CheckedStore::read_raw
 * reads from the peer first. When the buffer holds exactly one whole envelope, it decodes a copy
 * under a cipher derived from the installation key. For an object no larger than one block, it
 * also compares the plain bytes' SHA-256 with the id. Any mismatch goes through refuse, which
 * reports the id and throws.
 */
#include "src/replication/checked_source.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "src/base/exception.h"
#include "src/base/hex.h"
#include "src/crypto/sha.h"
#include "src/platform/report.h"
#include "src/store/object.h"

namespace backup {
namespace {

// Declared noreturn, so every caller can treat a call as the end of the read: it reports the id in
// hex together with the calling line, then throws `failed`.
[[noreturn]] void refuse(const Id& id, int line) {
    report_bug(STOWBOX_MODULE, line, ("peer object fails its check: " + to_hex(id)).c_str());
    throw Exception(failed, 0, STOWBOX_MODULE, line);
}

class CheckedStore final : public ObjectReader {
  public:
    CheckedStore(RepoPtr peer, const InstallationKey& key)
        : peer_(std::move(peer)), cipher_(derive_cipher(key)) {}

    bool exists(const Id& id) override { return peer_->exists(id); }
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        peer_->read_raw(buffer, capacity, id);
        // A read too short to hold a header cannot be parsed, so it is passed on without a check.
        if (capacity < kHeaderSize) return;
        const ObjectHeader header = ObjectHeader::parse(buffer);
        if (header.total_length > capacity) return;  // the header alone was asked for
        // The peer returned more bytes than the header announces. For example, a header of 100
        // with a capacity of 120 is refused, 100 is checked, and 40 is passed on as a header-only
        // read.
        if (header.total_length != capacity) refuse(id, __LINE__);
        check(buffer, capacity, header, id);
    }
    // Reads from several threads go over the peer's connections; the checks
    // take turns on one scratch pair.
    unsigned parallel_requests() const override { return peer_->objects().parallel_requests(); }
    void abort() override { peer_->abort(); }

  private:
    // Decoding works in place, so it runs on a copy; our own buffers keep
    // clear of the process-wide ones, which the caller may hold.
    void check(const uint8_t* envelope, uint64_t length, const ObjectHeader& header, const Id& id) {
        // The mutex serialises every check, because scratch_ and plain_ are shared by reads that
        // arrive in parallel.
        std::lock_guard<std::mutex> lock(mutex_);
        scratch_.resize(kMaxEnvelope);
        plain_.resize(kBlockSize);
        // The copy keeps the caller's buffer unchanged by the in-place decode.
        std::memcpy(scratch_.data(), envelope, length);
        uint64_t wanted = 0;
        try {
            // A size that payload_length_for cannot map throws. That failure is turned into the
            // same report-and-throw as any other failed check.
            wanted = payload_length_for(header.size);
        } catch (const Exception&) {
            refuse(id, __LINE__);
        }
        // The length is tested before decoding, because plain_ holds only kBlockSize bytes.
        if (wanted > kBlockSize ||
            decode(plain_.data(), wanted, scratch_.data(), length, cipher_, id) != ok)
            refuse(id, __LINE__);
        // A leaf or listing is whole in one object: its content names it.
        if (header.size <= kBlockSize && sha256(plain_.data(), wanted) != id) refuse(id, __LINE__);
    }

    RepoPtr peer_;
    // Derived once, in the constructor, from the installation key.
    const RepoCipher cipher_;
    std::mutex mutex_;
    std::vector<uint8_t> scratch_, plain_;
};

// Every query goes to the peer's own catalogue unchanged; every method that would change it throws
// `failed` instead.
class PeerCatalogue final : public BackupCatalogue {
  public:
    explicit PeerCatalogue(RepoPtr peer) : peer_(std::move(peer)) {}

    Status list_devices(DeviceList& devices) override { return peer_->list_devices(devices); }
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override {
        return peer_->list_tasks(device, tasks);
    }
    Status get_task_path(TaskId task, rtl::U8String& path) override {
        return peer_->get_task_path(task, path);
    }
    Status list_backups(TaskId task, IdList& backups) override {
        return peer_->list_backups(task, backups);
    }
    Status get_backup(const Id& backup, BackupInfo& info) override {
        return peer_->get_backup(backup, info);
    }
    Status delete_task(TaskId) override {
        STOWBOX_THROW_MSG(failed, 0, "a peer's checked source is read-only (delete_task)");
    }
    Status add_backup(BackupInfo&) override {
        STOWBOX_THROW_MSG(failed, 0, "a peer's checked source is read-only (add_backup)");
    }
    Status set_compress(const Id&, BackupInfo&) override {
        STOWBOX_THROW_MSG(failed, 0, "a peer's checked source is read-only (set_compress)");
    }
    Status delete_backup(const Id&) override {
        STOWBOX_THROW_MSG(failed, 0, "a peer's checked source is read-only (delete_backup)");
    }

  private:
    RepoPtr peer_;
};

}  // namespace

RepoPtr checked_source(RepoPtr peer, const InstallationKey& key) {
    // The repository takes the peer's locator and machine, so it reports itself as the peer; only
    // its object reads differ.
    const RepoIdentity identity{peer->locator(), true, key, peer->machine()};
    return std::make_shared<Repository>(identity, std::make_unique<CheckedStore>(peer, key),
                                        std::make_unique<PeerCatalogue>(peer));
}

}  // namespace backup
