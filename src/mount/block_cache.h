// Decoded blocks shared by every open file: the most recently used are kept
// within a byte budget, and a block several readers ask for at once (the
// kernel's read-ahead, two processes on one file) is decoded once. A failed
// decode is handed to each reader waiting for it and not kept.
#pragma once

#include <cstdint>
#include <functional>
#include <future>
#include <list>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "src/base/block.h"

namespace backup {

class BlockCache {
  public:
    using Bytes = std::shared_ptr<const std::vector<uint8_t>>;
    using Load = std::function<Bytes()>;

    explicit BlockCache(uint64_t budget) : budget_(budget) {}
    BlockCache(const BlockCache&) = delete;
    BlockCache& operator=(const BlockCache&) = delete;

    // The block `id`, from the cache or by `load` (whose exception is thrown).
    Bytes get(const Id& id, const Load& load);
    // Bytes of the blocks kept.
    uint64_t held() const;

  private:
    struct Slot {
        std::shared_future<Bytes> value;
        uint64_t bytes = 0;
        bool kept = false;  // loaded and on the age list
        std::list<Id>::iterator age;
    };
    Bytes load_into(const Id& id, const Load& load, std::promise<Bytes>& promise);
    void keep(const Id& id, const Bytes& bytes);

    const uint64_t budget_;
    mutable std::mutex mutex_;
    std::unordered_map<Id, Slot, IdHash> slots_;
    std::list<Id> ages_;  // kept blocks, most recently used first
    uint64_t held_ = 0;
};

}  // namespace backup
