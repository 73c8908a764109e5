#include "src/content/ordered_digest.h"

#include <cassert>

#include "src/base/exception.h"

namespace backup {

void OrderedDigest::feed(uint64_t turn, std::shared_ptr<const uint8_t> bytes, uint64_t length) {
    feed_piece(turn, {std::move(bytes), length}, true);
}

void OrderedDigest::feed(uint64_t turn, const uint8_t* bytes, uint64_t length) {
    feed_piece(turn, {std::shared_ptr<const uint8_t>(std::shared_ptr<void>(), bytes), length},
               false);
}

void OrderedDigest::feed_piece(uint64_t turn, Piece piece, bool may_park) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (abandoned_) STOWBOX_THROW_MSG(failed, 0, "the content's digest was abandoned");
    if (turn != next_) {
        if (may_park && space_ && space_->take()) {
            parked_.emplace(turn, std::move(piece));
            return;
        }
        turned_.wait(lock, [&] { return abandoned_ || next_ == turn; });
        if (abandoned_) STOWBOX_THROW_MSG(failed, 0, "the content's digest was abandoned");
    }
    run_from(lock, std::move(piece));
}

// The hashing runs outside the lock, so that others may park meanwhile; no
// one else feeds, as next_ moves only after the piece went in.
void OrderedDigest::run_from(std::unique_lock<std::mutex>& lock, Piece piece) {
    while (true) {
        lock.unlock();
        sha_.update(piece.bytes.get(), piece.length);
        piece = {};  // its buffer goes back before the next is fed
        lock.lock();
        ++next_;
        turned_.notify_all();
        if (abandoned_) return;
        auto parked = parked_.find(next_);
        if (parked == parked_.end()) return;
        piece = std::move(parked->second);
        parked_.erase(parked);
        space_->give_back();
    }
}

void OrderedDigest::abandon() {
    std::map<uint64_t, Piece> dropped;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        abandoned_ = true;
        dropped.swap(parked_);
    }
    for (size_t n = dropped.size(); n > 0; --n) space_->give_back();
    turned_.notify_all();
}

bool OrderedDigest::wait_for(uint64_t turns) {
    std::unique_lock<std::mutex> lock(mutex_);
    turned_.wait(lock, [&] { return abandoned_ || next_ >= turns; });
    return !abandoned_;
}

bool OrderedDigest::abandoned() {
    std::lock_guard<std::mutex> lock(mutex_);
    return abandoned_;
}

Id OrderedDigest::finish() {
    std::lock_guard<std::mutex> lock(mutex_);
    assert(parked_.empty());  // a parked piece is fed before its gap's filler returns
    return sha_.finish();
}

}  // namespace backup
