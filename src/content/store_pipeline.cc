#include "src/content/store_pipeline.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "src/base/exception.h"
#include "src/content/ordered_digest.h"
#include "src/crypto/sha.h"
#include "src/platform/report.h"

namespace backup {
namespace {

// Both digests of the reading thread take a block in pieces that stay in the cache.
constexpr uint64_t kPiece = 256 * 1024;

const uint8_t* zero_block() {
    static const std::vector<uint8_t> zeros(kBlockSize, 0);
    return zeros.data();
}

uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

template <typename F>
std::function<void()> shareable(F&& f) {
    return [holder = std::make_shared<F>(std::forward<F>(f))] { (*holder)(); };
}

}  // namespace

Id LeafSink::store(const MappedFile& file, uint64_t length) {
    if (!pair_) pair_ = buffer_pool().take();
    file.read_shared(0, pair_.plain(), length);
    const Id id = sha256(pair_.plain(), length);
    for (const Sealed& e : entries_)
        if (e.id == id) return id;
    if (repo_.exists(id)) return id;
    size_t n = 0;
    if (const Status s = encode(pair_.envelope(), pair_.plain(), length, length, repo_.cipher(), id,
                                false, n);
        s != ok)
        STOWBOX_THROW_MSG(s.code(), s.os_code(),
                          "cannot seal the object " + to_hex(id) + ": " + s.message());
    entries_.push_back({id, sealed_.size(), n});
    sealed_.insert(sealed_.end(), pair_.envelope(), pair_.envelope() + n);
    return id;
}

void LeafSink::flush() {
    if (entries_.empty()) return;
    std::vector<EnvelopeRef> refs;
    refs.reserve(entries_.size());
    for (const Sealed& e : entries_) refs.push_back({e.id, sealed_.data() + e.offset, e.length});
    // A refused write must stop the backup: its record would name a missing object.
    if (const Status s = repo_.write_many(refs); s != ok) STOWBOX_THROW(s, 0);
    entries_.clear();
    sealed_.clear();
}

void StorePipeline::post_batched(BatchedWork work, uint64_t bytes) {
    batch_.push_back(std::move(work));
    batch_bytes_ += bytes;
    if (batch_.size() >= kBatchFiles || batch_bytes_ >= kBatchBytes) flush_batch();
}

void StorePipeline::flush_batch() {
    if (batch_.empty()) return;
    Repository& repo = repo_;
    jobs_.post([&repo, batch = std::move(batch_)] {
        LeafSink sink(repo);
        for (const BatchedWork& work : batch) work(sink);
        sink.flush();
    });
    batch_.clear();
    batch_bytes_ = 0;
}

const Id& zero_block_id() {
    static const Id id = sha256(zero_block(), kBlockSize);
    return id;
}

void StorePipeline::post_leaf(BufferLease pair, size_t length, const Id& id) {
    Repository& repo = repo_;
    jobs_.post(shareable([&repo, pair = std::move(pair), length, id]() mutable {
        repo.seal_and_write(pair.envelope(), pair.plain(), length, length, id);
    }));
}

void StorePipeline::post_parent(std::shared_ptr<std::vector<uint8_t>> payload, uint64_t size,
                                const Id& id) {
    flush_batch();  // what it names may be in the batch
    Repository& repo = repo_;
    jobs_.post(
        [&repo, payload = std::move(payload), size, id] {
            BufferLease pair = buffer_pool().take();
            repo.seal_and_write(pair.envelope(), payload->data(), payload->size(), size, id);
        },
        true);
}

void StorePipeline::store_bytes(const uint8_t* bytes, size_t length, Id& id) {
    BufferLease pair = buffer_pool().take();
    std::memcpy(pair.plain(), bytes, length);
    id = sha256(bytes, length);
    post_leaf(std::move(pair), length, id);
}

void StorePipeline::store_listing(const uint8_t* text, size_t length, Id& id) {
    id = sha256(text, length);
    post_parent(std::make_shared<std::vector<uint8_t>>(text, text + length), length, id);
}

StorePipeline::IdSlot StorePipeline::store_listing_later(std::function<std::string()> build) {
    auto slot = std::make_shared<Id>();
    flush_batch();  // its entries may be in the batch
    Repository& repo = repo_;
    jobs_.post(
        [&repo, build = std::move(build), slot] {
            const std::string text = build();
            *slot = sha256(text.data(), text.size());
            BufferLease pair = buffer_pool().take();
            repo.seal_and_write(pair.envelope(), reinterpret_cast<const uint8_t*>(text.data()),
                                text.size(), text.size(), *slot);
        },
        true);
    return slot;
}

namespace {

// One file's blocks on their way through the workers.
struct SpanRun {
    SpanRun(uint64_t blocks, std::shared_ptr<ParkingSpace> parking)
        : running(std::move(parking)), ids(blocks * 32) {}
    OrderedDigest running;     // the whole content, fed in block order
    std::vector<uint8_t> ids;  // the index: each job writes its own slot

    // The first failure to read, kept before the digest is abandoned: those
    // who give up because of the abandonment find it already set, so a
    // file cut short is never taken for a failed run.
    void give_up(std::exception_ptr why) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (!failure) failure = std::move(why);
        }
        running.abandon();
    }
    std::exception_ptr first_failure() {
        std::lock_guard<std::mutex> lock(mutex);
        return failure;
    }

  private:
    std::mutex mutex;
    std::exception_ptr failure;
};

// Held by every job that reads a file until its read ended (done, failed,
// or the job dropped unstarted): the walk waits for the last to let go
// before the file may close, however it leaves.
class FileReads {
  public:
    FileReads() : ended_(std::make_shared<Ended>()), reading_(std::make_shared<Reading>(ended_)) {}
    ~FileReads() { wait(); }
    FileReads(const FileReads&) = delete;
    FileReads& operator=(const FileReads&) = delete;

    struct Ended {
        std::mutex mutex;
        std::condition_variable changed;
        bool ended = false;
    };
    struct Reading {
        explicit Reading(std::shared_ptr<Ended> ended) : ended(std::move(ended)) {}
        ~Reading() {
            std::lock_guard<std::mutex> lock(ended->mutex);
            ended->ended = true;
            ended->changed.notify_all();
        }
        std::shared_ptr<Ended> ended;
    };
    std::shared_ptr<Reading> hold() const { return reading_; }
    // Until every job let go of its hold.
    void wait() {
        reading_.reset();
        std::unique_lock<std::mutex> lock(ended_->mutex);
        ended_->changed.wait(lock, [&] { return ended_->ended; });
    }

  private:
    std::shared_ptr<Ended> ended_;
    std::shared_ptr<Reading> reading_;
};

}  // namespace

// The workers read the blocks too, so the walk is left with the holes and
// the order; the whole-content digest is still fed block by block in order.
// The walk waits only until every block was read (the file may close), not
// for the digest: one running SHA-256 per file is the longest chain of a
// large file, so the digests of several files overlap, and the index job
// sets the slot. A file that shrank under the workers fails here, on the
// walking thread, with mapped_io_error, as a read of its own would.
void StorePipeline::store_span_by_workers(const MappedFile& file, uint64_t length,
                                          const IdSlot& id, const BlockDone* on_block) {
    const uint64_t blocks = ceil_div(length, kBlockSize);
    auto run = std::make_shared<SpanRun>(blocks, parking_);
    Repository& repo = repo_;
    {
        FileReads reads;
        for (uint64_t slot = 0; slot < blocks; ++slot) {
            const uint64_t offset = slot * kBlockSize;
            const uint64_t n = std::min<uint64_t>(kBlockSize, length - offset);
            const bool hole = n == kBlockSize && read_hole(file.descriptor(), offset, n);
            read_ahead(file.descriptor(), offset + jobs_.workers() * kBlockSize, length);
            jobs_.post([&repo, &file, run, slot, offset, n, hole, reading = reads.hold()]() mutable {
                auto pair = std::make_shared<BufferLease>(buffer_pool().take());
                const uint8_t* bytes = hole ? zero_block() : pair->plain();
                try {
                    try {
                        if (!hole) file.read_shared(offset, pair->plain(), n);
                    } catch (...) {
                        run->give_up(std::current_exception());  // before the walk looks
                        reading.reset();
                        return;
                    }
                    reading.reset();  // the file is not touched again
                    // Parked until its turn when an earlier block is late:
                    // the digest reads the buffer while this worker seals it.
                    run->running.feed(slot, std::shared_ptr<const uint8_t>(pair, bytes), n);
                } catch (...) {
                    // The walk throws it; those waiting for a later turn give up too.
                    run->give_up(std::current_exception());
                    return;
                }
                const Id& block = hole ? zero_block_id() : sha256(bytes, n);
                std::memcpy(run->ids.data() + slot * 32, block.data(), 32);
                if (hole && repo.exists(block)) return;
                repo.seal_and_write(pair->envelope(), bytes, n, n, block);
            });
            if (on_block) (*on_block)(n);
        }
    }
    if (const std::exception_ptr failure = run->first_failure()) std::rethrow_exception(failure);
    flush_batch();  // what it names may be in the batch
    jobs_.post(
        [&repo, run, length, id] {
            // Every block went into the digest: the jobs before this one ended well.
            *id = run->running.finish();
            BufferLease pair = buffer_pool().take();
            repo.seal_and_write(pair.envelope(), run->ids.data(), run->ids.size(), length, *id);
        },
        true);
}

StorePipeline::IdSlot StorePipeline::store_file_later(MappedFile& file, uint64_t length,
                                                      const BlockDone* on_block) {
    auto slot = std::make_shared<Id>();
    if (length > kBlockSize && length <= kSpan && jobs_.workers() > 1) {
        store_span_by_workers(file, length, slot, on_block);
        return slot;
    }
    if (length > kBlockSize) {
        store_file(file, length, *slot, on_block);
        return slot;
    }
    BufferLease pair = buffer_pool().take();
    file.read_shared(0, pair.plain(), length);
    Repository& repo = repo_;
    jobs_.post(shareable([&repo, pair = std::move(pair), length, slot]() mutable {
        *slot = sha256(pair.plain(), length);
        repo.seal_and_write(pair.envelope(), pair.plain(), length, length, *slot);
    }));
    if (on_block) (*on_block)(length);
    return slot;
}

// On a cold cache the disk reads the block the workers reach next while
// they hash these: one block ahead of the N being read.
void StorePipeline::read_ahead(int fd, uint64_t offset, uint64_t length) {
    if (fd < 0 || offset >= length) return;
    posix_fadvise(fd, static_cast<off_t>(offset),
                  static_cast<off_t>(std::min<uint64_t>(kBlockSize, length - offset)),
                  POSIX_FADV_WILLNEED);
}

// True when [offset, offset + length) lies wholly in a hole of a sparse
// file: it reads as zeros and need not be read at all.
bool StorePipeline::read_hole(int fd, uint64_t offset, uint64_t length) {
    if (fd < 0) return false;
    const off_t data = lseek(fd, static_cast<off_t>(offset), SEEK_DATA);
    if (data < 0) return errno == ENXIO;  // only a hole up to the end
    return static_cast<uint64_t>(data) >= offset + length;
}

void StorePipeline::store_small(MappedFile& file, uint64_t offset, uint64_t length, Id& id,
                                Sha256* top) {
    BufferLease pair = buffer_pool().take();
    file.read_shared(offset, pair.plain(), length);
    if (top) top->update(pair.plain(), length);
    id = sha256(pair.plain(), length);
    post_leaf(std::move(pair), length, id);
}

// [offset, offset + length) as leaves and one index; `top` also receives
// every byte when the content spans several indexes.
void StorePipeline::store_span(MappedFile& file, uint64_t offset, uint64_t length, Id& id,
                               Sha256* top, const BlockDone* on_block) {
    auto ids = std::make_shared<std::vector<uint8_t>>(ceil_div(length, kBlockSize) * 32);
    Sha256 running;
    Repository& repo = repo_;
    for (uint64_t done = 0, slot = 0; done < length; ++slot) {
        const uint64_t n = std::min<uint64_t>(kBlockSize, length - done);
        uint8_t* id_at = ids->data() + slot * 32;
        if (n == kBlockSize && read_hole(file.descriptor(), offset + done, n)) {
            running.update(zero_block(), n);
            if (top) top->update(zero_block(), n);
            std::memcpy(id_at, zero_block_id().data(), 32);
            jobs_.post([&repo] {
                if (repo.exists(zero_block_id())) return;
                BufferLease pair = buffer_pool().take();
                repo.seal_and_write(pair.envelope(), zero_block(), kBlockSize, kBlockSize,
                                    zero_block_id());
            });
        } else {
            read_ahead(file.descriptor(), offset + done + kBlockSize, offset + length);
            BufferLease pair = buffer_pool().take();
            for (uint64_t at = 0; at < n; at += kPiece) {
                const uint64_t piece = std::min(kPiece, n - at);
                file.read_shared(offset + done + at, pair.plain() + at, piece);
                running.update(pair.plain() + at, piece);
                if (top) top->update(pair.plain() + at, piece);
            }
            jobs_.post(shareable([&repo, pair = std::move(pair), n, ids, id_at]() mutable {
                const Id block = sha256(pair.plain(), n);
                std::memcpy(id_at, block.data(), 32);
                repo.seal_and_write(pair.envelope(), pair.plain(), n, n, block);
            }));
        }
        done += n;
        if (on_block) (*on_block)(n);
    }
    id = running.finish();
    post_parent(std::move(ids), length, id);
}

void StorePipeline::store_file(MappedFile& file, uint64_t length, Id& id,
                               const BlockDone* on_block) {
    if (length > kLargestContent) {
        report_bug(STOWBOX_MODULE, __LINE__, "file too large");
        STOWBOX_THROW_MSG(failed, 0,
                          "a file of " + std::to_string(length) + " bytes is too large to store");
    }
    if (length <= kBlockSize) {
        store_small(file, 0, length, id, nullptr);
        if (on_block) (*on_block)(length);
        return;
    }
    if (length <= kSpan) {
        store_span(file, 0, length, id, nullptr, on_block);
        return;
    }
    Sha256 top;
    auto spans = std::make_shared<std::vector<uint8_t>>();
    for (uint64_t offset = 0; offset < length; offset += kSpan) {
        const uint64_t rest = std::min(kSpan, length - offset);
        Id span;
        if (rest > kBlockSize) {
            store_span(file, offset, rest, span, &top, on_block);
        } else {
            store_small(file, offset, rest, span, &top);
            if (on_block) (*on_block)(rest);
        }
        spans->insert(spans->end(), span.data(), span.data() + 32);
    }
    id = top.finish();
    post_parent(std::move(spans), length, id);
}

}  // namespace backup
