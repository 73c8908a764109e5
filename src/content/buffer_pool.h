// The buffers every encode and decode goes through: pairs of one plain and
// one envelope buffer of 4 MiB + 48 bytes each. A thread takes a pair for as
// long as it works on one object and gives it back; freed pairs are kept for
// the next taker, so the memory in use is bounded by how many threads work
// at once (the pipeline's workers), never by file or tree size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace backup {

// One buffer of kMaxEnvelope bytes mapped from the system, its 4 MiB body
// aligned for huge pages where the system gives them on request: each
// worker's first use of a pair then costs a handful of page faults instead
// of two thousand, and sweeps over a block miss the TLB far less. The 48
// bytes beyond stay on a small page.
class BlockBuffer {
  public:
    BlockBuffer();
    ~BlockBuffer();
    BlockBuffer(const BlockBuffer&) = delete;
    BlockBuffer& operator=(const BlockBuffer&) = delete;
    uint8_t* get() { return bytes_; }

  private:
    uint8_t* mapping_ = nullptr;
    size_t mapped_ = 0;
    uint8_t* bytes_ = nullptr;
};

struct BufferPair {
    BlockBuffer plain_storage;
    BlockBuffer envelope_storage;
    uint8_t* plain() { return plain_storage.get(); }
    uint8_t* envelope() { return envelope_storage.get(); }
};

class BufferPool;

// One pair, held until the lease ends.
class BufferLease {
  public:
    BufferLease() = default;
    BufferLease(BufferPool& pool, std::unique_ptr<BufferPair> pair)
        : pool_(&pool), pair_(std::move(pair)) {}
    BufferLease(BufferLease&&) noexcept = default;
    BufferLease& operator=(BufferLease&& other) noexcept;
    BufferLease(const BufferLease&) = delete;
    BufferLease& operator=(const BufferLease&) = delete;
    ~BufferLease() { give_back(); }

    uint8_t* plain() { return pair_->plain(); }
    uint8_t* envelope() { return pair_->envelope(); }
    explicit operator bool() const { return pair_ != nullptr; }

  private:
    void give_back();
    BufferPool* pool_ = nullptr;
    std::unique_ptr<BufferPair> pair_;
};

class BufferPool {
  public:
    // Pairs beyond `keep_idle` are freed when given back.
    explicit BufferPool(size_t keep_idle) : keep_idle_(keep_idle) {}
    BufferLease take();
    void give_back(std::unique_ptr<BufferPair> pair);
    size_t idle() const;

  private:
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<BufferPair>> idle_;
    size_t keep_idle_;
};

// The process-wide pool (it replaces the two process-wide buffers).
BufferPool& buffer_pool();

}  // namespace backup
