// The bytes of one pack being filled: one anonymous mapping of its final
// size, given back to the system whole when the pack is uploaded (heap
// blocks of this size stay in malloc's arenas and grew the process by
// hundreds of MiB). Envelopes go in 256-byte slots, zero-padded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace backup {

class PackBuffer {
  public:
    // Throws Exception(os_error) when the mapping cannot be made.
    explicit PackBuffer(size_t capacity);
    ~PackBuffer();
    PackBuffer(const PackBuffer&) = delete;
    PackBuffer& operator=(const PackBuffer&) = delete;

    // Appends `length` bytes at the end, then zeros up to `slot` bytes.
    void append(const uint8_t* bytes, size_t length, size_t slot);
    const uint8_t* data() const { return data_; }
    size_t size() const { return size_; }
    std::string_view view() const {
        return {reinterpret_cast<const char*>(data_), size_};
    }

  private:
    uint8_t* data_ = nullptr;
    size_t capacity_;
    size_t size_ = 0;
};

}  // namespace backup
