/*
 * Provides the block buffers and the pool that lends them. A BlockBuffer maps extra room, trims
 * the mapping so its start lies on a 2 MiB boundary, and unmaps the rest. BufferPool hands pairs
 * out as leases under a mutex and takes them back when the leases end, keeping at most keep_idle
 * idle pairs. Only the idle list is locked; a new pair is built outside the lock.
 */
#include "src/content/buffer_pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>
#include <thread>

#include "src/store/object.h"

namespace backup {

namespace {

constexpr size_t kHugePage = size_t{2} << 20;
constexpr size_t kSmallPage = 4096;

size_t round_up(size_t n, size_t to) {
    // Rounds n up to a multiple of a nonzero `to`; round_up(5000, 4096) is 8192.
    return (n + to - 1) / to * to;
}

}  // namespace

BlockBuffer::BlockBuffer() {
    const size_t length = round_up(kMaxEnvelope, kSmallPage);
    // Room to slide the start onto a huge-page boundary; the slack is given back.
    mapped_ = length + kHugePage;
    void* p = mmap(nullptr, mapped_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    mapping_ = static_cast<uint8_t*>(p);
    const auto at = reinterpret_cast<uintptr_t>(mapping_);
    // If the mapping starts 1 MiB past a huge-page boundary, bytes_ moves up 1 MiB, so before is 1
    // MiB and after is 2 MiB - 1 MiB = 1 MiB.
    bytes_ = mapping_ + (round_up(at, kHugePage) - at);
    const size_t before = static_cast<size_t>(bytes_ - mapping_);
    if (before > 0) munmap(mapping_, before);
    const size_t after = mapped_ - before - length;
    if (after > 0) munmap(bytes_ + length, after);
    // From here mapping_ and mapped_ describe only the kept range, which is what the destructor
    // unmaps.
    mapping_ = bytes_;
    mapped_ = length;
    // Only the first kBlockSize bytes are advised, and madvise's result is ignored.
    madvise(bytes_, kBlockSize, MADV_HUGEPAGE);  // a hint: without it, small pages
}

BlockBuffer::~BlockBuffer() {
    if (mapping_ != nullptr) munmap(mapping_, mapped_);
}

BufferLease& BufferLease::operator=(BufferLease&& other) noexcept {
    if (this != &other) {
        // The pair this lease already holds goes back first. The source keeps its pool_ but its
        // pair_ is empty, so its destructor returns nothing.
        give_back();
        pool_ = other.pool_;
        pair_ = std::move(other.pair_);
    }
    return *this;
}

void BufferLease::give_back() {
    if (pair_ && pool_) pool_->give_back(std::move(pair_));
    pair_.reset();
}

BufferLease BufferPool::take() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            std::unique_ptr<BufferPair> pair = std::move(idle_.back());
            idle_.pop_back();
            return BufferLease(*this, std::move(pair));
        }
    }
    // A pair is allocated outside the lock and may throw std::bad_alloc. Leased pairs are
    // unbounded; only idle ones are capped.
    return BufferLease(*this, std::make_unique<BufferPair>());
}

void BufferPool::give_back(std::unique_ptr<BufferPair> pair) {
    std::lock_guard<std::mutex> lock(mutex_);
    // A pair over the cap is destroyed when `pair` goes out of scope, unmapping both buffers.
    if (idle_.size() < keep_idle_) idle_.push_back(std::move(pair));
}

size_t BufferPool::idle() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return idle_.size();
}

BufferPool& buffer_pool() {
    // Enough idle pairs for every worker of one run and its walking thread.
    static BufferPool pool(std::max(2u, std::thread::hardware_concurrency() + 2));
    return pool;
}

}  // namespace backup
