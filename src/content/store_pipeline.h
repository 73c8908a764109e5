// Storing within one backup run, spread over the workers. The calling
// thread walks the tree in listing order. A file of one block is read by
// the walk and hashed by a worker; a larger one is posted block by block,
// and the workers read the blocks, feed the whole-content digest in block
// order, hash the blocks (their ids), look them up and seal them, and the
// pack store copies them in. Indexes and listings are stored only after
// every object posted before them is, so nothing stored ever names an
// object that a failure or a stop left out. Ids come out exactly as the
// serial path gives them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "src/content/buffer_pool.h"
#include "src/content/job_queue.h"
#include "src/content/ordered_digest.h"
#include "src/content/repo.h"

namespace backup {

// Where a batched job stores the leaves it reads: sealed into one buffer and
// handed to the store together when the job ends, one lock and one write
// for many small envelopes.
class LeafSink {
  public:
    explicit LeafSink(Repository& repo) : repo_(repo) {}
    // Reads `length` bytes (at most a block) of `file` from its start and
    // stores them as one leaf; its id.
    Id store(const MappedFile& file, uint64_t length);
    // Hands the sealed envelopes to the store.
    void flush();

  private:
    struct Sealed {
        Id id;
        uint64_t offset;
        uint64_t length;
    };
    Repository& repo_;
    BufferLease pair_;
    std::vector<uint8_t> sealed_;  // the envelopes, one after another
    std::vector<Sealed> entries_;
};

class StorePipeline {
  public:
    StorePipeline(Repository& repo, unsigned workers)
        : repo_(repo), parking_(std::make_shared<ParkingSpace>(workers)), jobs_(workers) {}

    // `id` is set when the call returns; the objects may still be in flight.
    void store_file(MappedFile& file, uint64_t length, Id& id, const BlockDone* on_block = nullptr);

    // Where an id arrives that a worker is still computing. Set before any
    // later listing job starts (`store_listing_later`) and before finish()
    // returns; read it no earlier.
    using IdSlot = std::shared_ptr<Id>;
    // Like store_file, but a content of one block is hashed by a worker, not
    // by the caller: the walk only reads. A larger content is read and
    // hashed by the workers, and the call returns once they have read it
    // (with one worker, by the caller as store_file does, the slot then set
    // at once); the file may close then.
    IdSlot store_file_later(MappedFile& file, uint64_t length, const BlockDone* on_block = nullptr);
    // A listing whose text is built by a job that starts once every object
    // posted before it is stored, so the slots of those objects are set.
    IdSlot store_listing_later(std::function<std::string()> build);
    // Work that reads and stores small files on a worker, through the
    // worker's sink. Several are run by one job (up to kBatchFiles or
    // kBatchBytes), so a tree of small files costs a hand-over per batch,
    // not per file. Only with more than one worker (batching() says).
    using BatchedWork = std::function<void(LeafSink&)>;
    static constexpr size_t kBatchFiles = 64;
    static constexpr uint64_t kBatchBytes = 1 << 20;
    bool batching() const { return jobs_.workers() > 1; }
    void post_batched(BatchedWork work, uint64_t bytes);
    // Posts the batch gathered so far.
    void flush_batch();
    // A leaf (up to 4 MiB), such as a link's target.
    void store_bytes(const uint8_t* bytes, size_t length, Id& id);
    // A listing: it names what was stored before it.
    void store_listing(const uint8_t* text, size_t length, Id& id);
    // Every object stored; throws the first failure of a worker.
    void finish() {
        flush_batch();
        jobs_.wait();
    }

  private:
    void store_small(MappedFile& file, uint64_t offset, uint64_t length, Id& id, class Sha256* top);
    void store_span(MappedFile& file, uint64_t offset, uint64_t length, Id& id, class Sha256* top,
                    const BlockDone* on_block);
    void post_leaf(BufferLease pair, size_t length, const Id& id);
    void post_parent(std::shared_ptr<std::vector<uint8_t>> payload, uint64_t size, const Id& id);
    static bool read_hole(int fd, uint64_t offset, uint64_t length);
    static void read_ahead(int fd, uint64_t offset, uint64_t length);
    void store_span_by_workers(const MappedFile& file, uint64_t length, const IdSlot& id,
                               const BlockDone* on_block);

    Repository& repo_;
    // Blocks parked in the whole-content digests of the files in flight.
    std::shared_ptr<ParkingSpace> parking_;
    std::vector<BatchedWork> batch_;
    uint64_t batch_bytes_ = 0;
    JobQueue jobs_;  // last: its workers end before anything they use
};

// The id of `length` zero bytes (up to a block), computed once for a whole block.
const Id& zero_block_id();

}  // namespace backup
