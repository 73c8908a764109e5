// A byte buffer that grows to the largest size asked of it and never
// zero-fills: a server connection reads envelopes of up to 4 MiB into it,
// and most requests touch only a few bytes of what they may ask for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace backup::net {

class ByteBuffer {
  public:
    // At least `size` bytes (and never null); earlier contents are not kept.
    uint8_t* at_least(size_t size) {
        if (size > capacity_ || !bytes_) {
            bytes_ = std::make_unique_for_overwrite<uint8_t[]>(size > 0 ? size : 1);
            capacity_ = size;
        }
        return bytes_.get();
    }
    uint8_t* data() { return bytes_.get(); }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t capacity_ = 0;
};

}  // namespace backup::net
