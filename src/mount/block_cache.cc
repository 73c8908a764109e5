/*
 * Each id gets a slot holding a shared future. The first caller creates the slot and runs the load
 * outside the mutex; later callers wait on the same future. After a successful load, keep records
 * the size, puts the id at the front of the age list and evicts from the back while over budget. A
 * failed load removes the slot and hands its exception to the waiters.
 */
#include "src/mount/block_cache.h"

namespace backup {

BlockCache::Bytes BlockCache::get(const Id& id, const Load& load) {
    std::promise<Bytes> promise;
    std::shared_future<Bytes> waiting;
    {
        std::lock_guard lock(mutex_);
        const auto found = slots_.find(id);
        if (found == slots_.end()) {
            Slot slot;
            slot.value = promise.get_future().share();
            slots_.emplace(id, std::move(slot));
        } else {
            Slot& slot = found->second;
            // A slot still loading is not on the age list yet, so only kept slots move to the
            // front.
            if (slot.kept) ages_.splice(ages_.begin(), ages_, slot.age);
            waiting = slot.value;
        }
    }
    // get() rethrows the loader's exception to each waiter.
    if (waiting.valid()) return waiting.get();
    return load_into(id, load, promise);
}

BlockCache::Bytes BlockCache::load_into(const Id& id, const Load& load,
                                        std::promise<Bytes>& promise) {
    Bytes bytes;
    try {
        bytes = load();
    } catch (...) {
        {
            std::lock_guard lock(mutex_);
            // Erased before the exception is set, so a later get loads again instead of seeing the
            // failure.
            slots_.erase(id);
        }
        promise.set_exception(std::current_exception());
        throw;
    }
    keep(id, bytes);
    promise.set_value(bytes);
    return bytes;
}

void BlockCache::keep(const Id& id, const Bytes& bytes) {
    std::lock_guard lock(mutex_);
    Slot& slot = slots_.at(id);
    slot.bytes = bytes->size();
    slot.kept = true;
    ages_.push_front(id);
    slot.age = ages_.begin();
    held_ += slot.bytes;
    // The newest stays even when it alone is over the budget.
    while (held_ > budget_ && ages_.size() > 1) {
        const auto oldest = slots_.find(ages_.back());
        held_ -= oldest->second.bytes;
        slots_.erase(oldest);
        ages_.pop_back();
    }
}

uint64_t BlockCache::held() const {
    std::lock_guard lock(mutex_);
    return held_;
}

}  // namespace backup
