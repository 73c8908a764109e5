// A hash map from object id to a small value, built for millions of ids:
// entries live densely in one vector and an open-addressing array of 32-bit
// slots points into it, so memory stays near the entry size itself.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

#include "src/base/block.h"
#include "src/platform/huge_page_allocator.h"

namespace backup {

template <class Value>
class IdMap {
  public:
    struct Entry {
        Id id;
        Value value;
    };

    size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    using Entries = std::vector<Entry, HugePageAllocator<Entry>>;
    const Entries& entries() const { return entries_; }

    void reserve(size_t n) {
        entries_.reserve(n);
        if (slot_count_for(n) > slots_.size()) rehash(slot_count_for(n));
    }

    void clear() {
        entries_.clear();
        entries_.shrink_to_fit();
        slots_.clear();
        slots_.shrink_to_fit();
    }

    const Value* find(const Id& id) const {
        if (slots_.empty()) return nullptr;
        for (size_t s = home(id);; s = next(s)) {
            const uint32_t ref = slots_[s];
            if (ref == kEmpty) return nullptr;
            if (entries_[ref - 1].id == id) return &entries_[ref - 1].value;
        }
    }
    Value* find(const Id& id) {
        return const_cast<Value*>(static_cast<const IdMap*>(this)->find(id));
    }
    bool contains(const Id& id) const { return find(id) != nullptr; }

    // False (and nothing changes) when the id is already present.
    bool insert(const Id& id, const Value& value) {
        if (2 * (entries_.size() + 1) > slots_.size()) rehash(slot_count_for(entries_.size() + 1));
        size_t s = home(id);
        for (; slots_[s] != kEmpty; s = next(s))
            if (entries_[slots_[s] - 1].id == id) return false;
        entries_.push_back({id, value});
        slots_[s] = static_cast<uint32_t>(entries_.size());
        return true;
    }

    // Hint that `id` is about to be looked up or inserted (bulk loads).
    void prefetch(const Id& id) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[home(id)]);
    }

    bool erase(const Id& id) {
        if (slots_.empty()) return false;
        size_t s = home(id);
        for (; slots_[s] != kEmpty; s = next(s))
            if (entries_[slots_[s] - 1].id == id) break;
        if (slots_[s] == kEmpty) return false;
        const uint32_t ref = slots_[s];
        remove_slot(s);
        move_last_entry_to(ref - 1);
        return true;
    }

  private:
    static constexpr uint32_t kEmpty = 0;  // slots hold entry index + 1

    // Load at most 1/2: probes stay short; 4-byte slots keep it cheap.
    static size_t slot_count_for(size_t n) {
        size_t count = 16;
        while (count < 2 * n) count *= 2;
        return count;
    }

    size_t home(const Id& id) const { return id.first_word() & (slots_.size() - 1); }
    size_t next(size_t s) const { return (s + 1) & (slots_.size() - 1); }

    void rehash(size_t count) {
        slots_.assign(count, kEmpty);
        for (size_t i = 0; i < entries_.size(); ++i) {
            size_t s = home(entries_[i].id);
            while (slots_[s] != kEmpty) s = next(s);
            slots_[s] = static_cast<uint32_t>(i + 1);
        }
    }

    // Backward-shift deletion keeps every probe chain unbroken.
    void remove_slot(size_t hole) {
        for (size_t s = next(hole);; s = next(s)) {
            const uint32_t ref = slots_[s];
            if (ref == kEmpty) break;
            const size_t want = home(entries_[ref - 1].id);
            const bool movable =
                (hole <= s) ? (want <= hole || want > s) : (want <= hole && want > s);
            if (movable) {
                slots_[hole] = ref;
                hole = s;
            }
        }
        slots_[hole] = kEmpty;
    }

    // Fills the gap at `index` with the last entry and repoints its slot.
    void move_last_entry_to(size_t index) {
        const size_t last = entries_.size() - 1;
        if (index != last) {
            size_t s = home(entries_[last].id);
            while (slots_[s] != last + 1) s = next(s);
            slots_[s] = static_cast<uint32_t>(index + 1);
            entries_[index] = entries_[last];
        }
        entries_.pop_back();
    }

    Entries entries_;
    std::vector<uint32_t, HugePageAllocator<uint32_t>> slots_;
};

}  // namespace backup
