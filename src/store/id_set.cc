/*
 * Keeps each id once in append-only chunks and finds it by linear probing over a power-of-two slot
 * array indexed by the id's first word. When the slots would pass half full, insert doubles them
 * and rebuilds them from the chunks, so ids never move.
 */
#include "src/store/id_set.h"

#include <cassert>

namespace backup {

bool IdSet::contains(const Id& id) const {
    if (slots_.empty()) return false;
    for (size_t s = home(id);; s = (s + 1) & (slots_.size() - 1)) {
        const uint32_t ref = slots_[s];
        if (ref == kEmpty) return false;
        if (at(ref - 1) == id) return true;
    }
}

void IdSet::grow() {
    const size_t count = slots_.empty() ? 1024 : slots_.size() * 2;
    slots_.assign(count, kEmpty);
    for (uint32_t i = 0; i < count_; ++i) {
        size_t s = home(at(i));
        while (slots_[s] != kEmpty) s = (s + 1) & (count - 1);
        slots_[s] = i + 1;
    }
}

bool IdSet::insert(const Id& id) {
    // Example: with 1024 slots the 512th id still fits (2 * 512 = 1024), while the 513th first
    // doubles the slots to 2048.
    if (2 * (count_ + 1) > slots_.size()) grow();  // load at most 1/2: probes stay short
    size_t s = home(id);
    for (; slots_[s] != kEmpty; s = (s + 1) & (slots_.size() - 1))
        if (at(slots_[s] - 1) == id) return false;
    assert(count_ < UINT32_MAX);  // 4 billion ids would need 128 GiB anyway
    // A fresh chunk of kChunk ids is allocated only when the previous one is full.
    if (count_ % kChunk == 0) chunks_.push_back(std::make_unique<Id[]>(kChunk));
    chunks_[count_ / kChunk][count_ % kChunk] = id;
    slots_[s] = static_cast<uint32_t>(++count_);
    return true;
}

void IdSet::clear() {
    chunks_.clear();
    slots_.clear();
    slots_.shrink_to_fit();
    count_ = 0;
}

size_t IdSet::memory_bytes() const {
    return chunks_.size() * kChunk * sizeof(Id) + slots_.capacity() * sizeof(uint32_t) +
           chunks_.capacity() * sizeof(void*);
}

}  // namespace backup
