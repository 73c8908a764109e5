// Recently read stretches of pack objects, so small envelopes stored side by
// side (a folder's files, in the order a restore or check asks for them) come
// from one ranged request instead of one each. A few windows of a bounded
// size, the least recently used dropped first. Thread-safe.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

namespace backup {

class ReadWindows {
  public:
    ReadWindows(size_t count, uint64_t window_size) : count_(count), window_size_(window_size) {}

    uint64_t window_size() const { return window_size_; }
    // Copies `length` bytes at `offset` of `pack` when a window holds them all.
    bool copy(const std::string& pack, uint64_t offset, uint64_t length, uint8_t* out);
    void keep(const std::string& pack, uint64_t offset, std::string bytes);
    // Forgets a pack's windows (it is about to be deleted).
    void forget(const std::string& pack);

  private:
    struct Window {
        std::string pack;
        uint64_t offset;
        std::string bytes;
    };
    size_t count_;
    uint64_t window_size_;
    std::mutex mutex_;
    std::list<Window> windows_;  // most recently used first
};

}  // namespace backup
