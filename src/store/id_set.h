// A set of object ids for tens of millions of members (the clean task's
// reachable set): the ids sit in fixed-size chunks, never moved or
// over-allocated by doubling, and an open-addressing array of 32-bit slots
// indexes them, hashed on the id's first word. Memory per id stays between
// 40 and 48 bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "src/base/block.h"

namespace backup {

class IdSet {
  public:
    size_t size() const { return count_; }
    bool contains(const Id& id) const;
    // False when the id was already there.
    bool insert(const Id& id);
    void clear();
    size_t memory_bytes() const;

  private:
    static constexpr size_t kChunk = 1 << 16;  // ids per chunk (2 MiB)
    static constexpr uint32_t kEmpty = 0;      // slots hold index + 1

    const Id& at(uint32_t index) const { return chunks_[index / kChunk][index % kChunk]; }
    size_t home(const Id& id) const { return id.first_word() & (slots_.size() - 1); }
    void grow();

    std::vector<std::unique_ptr<Id[]>> chunks_;
    std::vector<uint32_t> slots_;
    size_t count_ = 0;
};

}  // namespace backup
