// The repository lock of an S3 repository: one lock object holding its
// owner and the time its lease ends. Taking it is a put only when absent, or
// only over the version read (an expired or given-back lease), so of two
// machines at most one wins; extending and giving it back are puts only
// over our own version, so a lease that another took once ours ran out is
// noticed as lost and never written over.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "kit/s3/s3_client.h"

namespace backup {

// Seconds since the epoch; tests pass their own.
using LeaseClock = std::function<int64_t()>;
// True when the lease's owner (as its text names it) is known to be gone,
// a process of this machine that no longer runs, so its lease need not run out.
using HolderGone = std::function<bool(const std::string& owner)>;
int64_t system_seconds();

class S3Lease {
  public:
    S3Lease(kit::s3::Client& client, std::string bucket, std::string key, std::string owner,
            std::chrono::seconds length, LeaseClock now = system_seconds,
            HolderGone holder_gone = nullptr);
    S3Lease(const S3Lease&) = delete;
    S3Lease& operator=(const S3Lease&) = delete;

    // Throws Exception(failed, EWOULDBLOCK) naming the holder when another
    // holds an unexpired lease.
    void take();
    // Extends the lease; false when it was lost (another owner took it).
    bool refresh();
    // Gives it back (when still ours); never throws.
    void release() noexcept;
    bool held() const;
    std::chrono::seconds length() const { return length_; }

  private:
    std::string body(int64_t expires) const;

    kit::s3::Client& client_;
    std::string bucket_;
    std::string key_;
    std::string owner_;
    std::chrono::seconds length_;
    LeaseClock now_;
    HolderGone holder_gone_;
    mutable std::mutex mutex_;
    std::string etag_;  // of our own version; empty when not held
};

}  // namespace backup
