// The connections a NetRepo's object store spreads its requests over. The
// protocol allows one request at a time per connection, so a caller that
// works from several threads at once (a copy keeping writes in flight) gets
// a connection of its own: an idle one, or a new one opened on demand up to
// a limit. A caller working from one thread only ever uses the first
// connection, which the catalogue shares.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "src/net/net_link.h"

namespace backup::net {

class LinkPool {
  public:
    // Opens one more authenticated connection to the same peer.
    using Connector = std::function<std::unique_ptr<NetConnection>()>;

    // `more` may be empty: then `first` is the only connection.
    LinkPool(std::shared_ptr<NetLink> first, Connector more, size_t most);

    // One connection, held by one thread until the lease ends.
    class Lease {
      public:
        Lease(LinkPool& pool, NetLink& link) : pool_(&pool), link_(&link) {}
        Lease(Lease&& other) noexcept : pool_(other.pool_), link_(other.link_) {
            other.pool_ = nullptr;
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (pool_) pool_->give_back(*link_);
        }
        NetLink& link() { return *link_; }

      private:
        LinkPool* pool_;
        NetLink* link_;
    };

    // An idle connection, the first one first; a new one when every open one
    // is busy and fewer than the limit are open; else waits for one. A peer
    // that refuses another connection (its limit per address) keeps the
    // ones it took.
    Lease take();
    // From any thread: every connection's request in flight and every later
    // one fail, and no new connection is opened.
    void abort() noexcept;
    // How many requests the pool can have in flight at once.
    size_t most() const { return most_; }

  private:
    void give_back(NetLink& link);
    NetLink* idle_link();  // mutex held

    std::mutex mutex_;
    std::condition_variable freed_;
    Connector more_;
    size_t most_;
    size_t opening_ = 0;
    bool aborted_ = false;
    bool refused_ = false;
    std::vector<std::shared_ptr<NetLink>> links_;
    std::vector<bool> busy_;
};

}  // namespace backup::net
