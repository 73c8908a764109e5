/*
 * Lends each connection to one thread at a time, tracked by a busy flag per link under one mutex.
 * take() reuses idle links, opens more through the connector outside the lock, and otherwise waits
 * on freed_ for give_back().
 */
#include "src/net/link_pool.h"

#include <algorithm>

namespace backup::net {

LinkPool::LinkPool(std::shared_ptr<NetLink> first, Connector more, size_t most)
    : more_(std::move(more)), most_(more_ ? std::max<size_t>(1, most) : 1) {
    links_.push_back(std::move(first));
    busy_.push_back(false);
}

NetLink* LinkPool::idle_link() {
    for (size_t i = 0; i < links_.size(); ++i) {
        if (busy_[i]) continue;
        busy_[i] = true;
        return links_[i].get();
    }
    return nullptr;
}

LinkPool::Lease LinkPool::take() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        if (NetLink* link = idle_link()) return Lease(*this, *link);
        const bool may_open =
            !aborted_ && !refused_ && links_.size() + opening_ < most_;
        if (!may_open) {
            freed_.wait(lock);
            continue;
        }
        ++opening_;
        lock.unlock();
        std::shared_ptr<NetLink> opened;
        try {
            opened = std::make_shared<NetLink>(more_());
        } catch (...) {
            // the peer's limit, or it went away: the open connections serve
        }
        lock.lock();
        --opening_;
        if (!opened) {
            // One refused open stops every later open; the loop goes back to idle links or to
            // waiting.
            refused_ = true;
            continue;
        }
        // An abort that arrived during the open still reaches the new link.
        if (aborted_) opened->abort();
        links_.push_back(std::move(opened));
        busy_.push_back(true);
        return Lease(*this, *links_.back());
    }
}

void LinkPool::give_back(NetLink& link) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < links_.size(); ++i)
            if (links_[i].get() == &link) busy_[i] = false;
    }
    freed_.notify_one();
}

void LinkPool::abort() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    aborted_ = true;
    for (const auto& link : links_) link->abort();
}

}  // namespace backup::net
