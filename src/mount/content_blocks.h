// Where each byte of a stored file lies: the block that holds an offset,
// found through the file's index objects (one for up to 512 GiB, one more
// level above), read when first needed and kept for the file's open life.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "src/base/block.h"

namespace backup {

class ContentBlocks {
  public:
    struct Block {
        Id id;
        uint64_t offset = 0;  // of its first byte in the file
        uint64_t length = 0;
    };
    // Reads the payload of the index object `id`, `length` bytes.
    using ReadIndex = std::function<std::vector<uint8_t>(const Id& id, uint64_t length)>;

    ContentBlocks(const Id& content, uint64_t size) : content_(content), size_(size) {}

    // The block holding byte `offset` (below the size). Safe from several threads.
    Block at(uint64_t offset, const ReadIndex& read_index);

  private:
    static Block in_span(uint64_t span_size, uint64_t span_start, uint64_t offset,
                         const std::vector<uint8_t>& ids);

    const Id content_;
    const uint64_t size_;
    std::mutex mutex_;
    std::vector<uint8_t> top_;  // the content's own index, once read
    uint64_t span_number_ = ~uint64_t{0};
    std::vector<uint8_t> span_;  // over 512 GiB: the index of the span last used
};

}  // namespace backup
