/*
 * Keeps recent byte ranges of packs in a list ordered most recently used first, and serves a read
 * only from a single window that holds the whole range.
 */
#include "src/s3/s3_read_window.h"

#include <cstring>

namespace backup {

bool ReadWindows::copy(const std::string& pack, uint64_t offset, uint64_t length, uint8_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (auto it = windows_.begin(); it != windows_.end(); ++it) {
        if (it->pack != pack || offset < it->offset ||
            offset + length > it->offset + it->bytes.size())
            continue;
        std::memcpy(out, it->bytes.data() + (offset - it->offset), length);
        // A hit moves its window to the front.
        windows_.splice(windows_.begin(), windows_, it);
        return true;
    }
    return false;
}

void ReadWindows::keep(const std::string& pack, uint64_t offset, std::string bytes) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Windows are not merged; the oldest past count_ are dropped.
    windows_.push_front(Window{pack, offset, std::move(bytes)});
    while (windows_.size() > count_) windows_.pop_back();
}

void ReadWindows::forget(const std::string& pack) {
    std::lock_guard<std::mutex> lock(mutex_);
    windows_.remove_if([&](const Window& w) { return w.pack == pack; });
}

}  // namespace backup
