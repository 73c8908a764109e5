#include "src/content/ordered_digest.h"

#include "src/base/exception.h"

namespace backup {

void OrderedDigest::feed(uint64_t turn, const uint8_t* bytes, uint64_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    turned_.wait(lock, [&] { return abandoned_ || next_ == turn; });
    if (abandoned_) STOWBOX_THROW(failed, 0);
    sha_.update(bytes, length);
    ++next_;
    turned_.notify_all();
}

void OrderedDigest::abandon() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
    }
    turned_.notify_all();
}

Id OrderedDigest::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sha_.finish();
}

}  // namespace backup
