#include "src/content/buffer_pool.h"

#include <thread>

#include "src/store/object.h"

namespace backup {

BufferPair::BufferPair()
    : plain_storage(new uint8_t[kMaxEnvelope]), envelope_storage(new uint8_t[kMaxEnvelope]) {}

BufferLease& BufferLease::operator=(BufferLease&& other) noexcept {
    if (this != &other) {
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
    return BufferLease(*this, std::make_unique<BufferPair>());
}

void BufferPool::give_back(std::unique_ptr<BufferPair> pair) {
    std::lock_guard<std::mutex> lock(mutex_);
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
