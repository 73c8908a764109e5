/*
 * Maps a file offset to its block. A file of at most one block is that block. Up to kSpan, the
 * content id names an index of 32-byte block ids. Beyond that, it names an index of span ids, each
 * naming an index of block ids. The top index is read once; only the last span index used is kept,
 * so reads that jump between spans read it again.
 */
#include "src/mount/content_blocks.h"

#include <algorithm>

#include "src/content/repo.h"

namespace backup {
namespace {

uint64_t ceil_div(uint64_t a, uint64_t b) {
    return (a + b - 1) / b;
}

}  // namespace

ContentBlocks::Block ContentBlocks::in_span(uint64_t span_size, uint64_t span_start,
                                            uint64_t offset, const std::vector<uint8_t>& ids) {
    // E.g. offset span_start + 2.5 blocks gives n = 2, start 2 blocks, and a length of at most one
    // block.
    const uint64_t n = (offset - span_start) / kBlockSize;
    const uint64_t start = n * kBlockSize;
    return Block{Id::from_bytes(ids.data() + n * 32), span_start + start,
                 std::min<uint64_t>(kBlockSize, span_size - start)};
}

ContentBlocks::Block ContentBlocks::at(uint64_t offset, const ReadIndex& read_index) {
    // No lock needed: content_ and size_ are const.
    if (size_ <= kBlockSize) return Block{content_, 0, size_};
    std::lock_guard lock(mutex_);
    if (size_ <= kSpan) {
        // E.g. a size of 2.5 blocks needs 3 ids, 96 bytes.
        if (top_.empty()) top_ = read_index(content_, ceil_div(size_, kBlockSize) * 32);
        return in_span(size_, 0, offset, top_);
    }
    if (top_.empty()) top_ = read_index(content_, ceil_div(size_, kSpan) * 32);
    const uint64_t number = offset / kSpan;
    const uint64_t span_start = number * kSpan;
    const uint64_t span_size = std::min(kSpan, size_ - span_start);
    const Id span = Id::from_bytes(top_.data() + number * 32);
    // A last span of one block is that block itself.
    if (span_size <= kBlockSize) return Block{span, span_start, span_size};
    // span_number_ starts as all ones, so the first use always reads a span index.
    if (span_number_ != number) {
        span_ = read_index(span, ceil_div(span_size, kBlockSize) * 32);
        span_number_ = number;
    }
    return in_span(span_size, span_start, offset, span_);
}

}  // namespace backup
