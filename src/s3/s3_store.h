// The objects of an S3 repository: envelopes gathered into pack objects of
// a bounded size (the local pack's 256-byte slots), each written once,
// whole, by a few upload threads, followed by its index object. The index
// objects are read at open into one table. Removal rewrites a pack's index
// without the removed envelopes; at commit a pack that is mostly garbage has
// its live envelopes copied into new packs, and the old pack's index and
// then its data go only once the new indexes are stored.
#pragma once

#include <condition_variable>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "src/content/object_store.h"
#include "src/s3/s3_pack_buffer.h"
#include "src/s3/s3_pack_index.h"
#include "src/s3/s3_read_window.h"
#include "src/s3/s3_session.h"

namespace backup {

class S3Store final : public ObjectStore {
  public:
    // Reads every index object; throws when one cannot be read.
    explicit S3Store(std::shared_ptr<S3Session> session);
    ~S3Store() override;

    bool exists(const Id& id) override;
    // Exception(not_found) for an id the repository does not hold;
    // Exception(failed) naming the pack object when it is missing or short.
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override;
    Status remove(const Id& id) override;
    void list_objects(const IdPieceVisitor& visit) override;
    // Stores every pack and index, rewrites garbage, then the catalogue.
    void commit() override;

    // The packs stored and written in pieces, then garbage rewritten: what
    // must be in the bucket before a catalogue names anything new.
    void flush();
    // Pack objects in the bucket (for tests and figures).
    size_t pack_count();

  private:
    struct Pack {
        std::string name;
        std::unique_ptr<PackBuffer> bytes;  // while not yet uploaded
        std::vector<PackEntry> entries;
        uint64_t length = 0;  // bytes in the pack object
        uint64_t live = 0;    // slot bytes of envelopes still listed
        bool uploaded = false;
    };
    struct Location {
        Pack* pack;
        uint64_t offset;
        uint64_t length;
        // The envelope's header, so its sizes need no request.
        std::array<uint8_t, kEnvelopeHeader> header;
        bool has_header;
    };
    using Lock = std::unique_lock<std::mutex>;

    void load_indexes();
    // Reads an uploaded envelope, small ones through a window of its pack.
    uint64_t read_uploaded(const std::string& pack, uint64_t pack_length, uint64_t offset,
                           uint64_t length, uint8_t* buffer);
    void add_index(const std::string& name, const PackIndex& index);
    void append(Lock& lock, const uint8_t* envelope, uint64_t length, const Id& id);
    void seal_current(Lock& lock);
    void upload_loop();
    void upload(Pack& pack);
    void wait_for_uploads(Lock& lock);
    void check_writable();
    void rewrite_garbage(Lock& lock);
    void delete_orphans();

    std::shared_ptr<S3Session> session_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::unordered_map<std::string, std::unique_ptr<Pack>> packs_;
    std::unordered_map<Id, Location, IdHash> locations_;
    Pack* current_ = nullptr;
    std::deque<Pack*> queue_;
    unsigned in_flight_ = 0;
    std::exception_ptr failure_;  // the first upload that failed: nothing more is stored
    std::set<std::string> dirty_;  // packs that lost envelopes since the last commit
    bool stopping_ = false;
    bool listed_ = false;  // a writable open listed its objects (a clean) since its last commit
    std::vector<std::thread> uploaders_;
    ReadWindows windows_{8, uint64_t{2} << 20};  // 16 MiB at most
};

}  // namespace backup
