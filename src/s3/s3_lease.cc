/*
 * Implements the repository lock as one object whose text names the owner and the second its lease
 * ends. take reads the object with its etag and puts a new text only if nothing changed since.
 * refresh and release put only over the etag this object last wrote. The mutex guards that etag,
 * because the session's keeper thread may refresh while another thread releases or asks held.
 */
#include "src/s3/s3_lease.h"

#include <cerrno>
#include <sstream>

#include "src/base/exception.h"

namespace backup {
namespace {

struct LeaseText {
    std::string owner;
    int64_t expires = 0;
};

// Unknown lines, such as the first, are skipped; a missing or non-numeric expiry stays 0, which
// reads as long expired.
LeaseText parse_lease(const std::string& text) {
    LeaseText lease;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.rfind("owner ", 0) == 0) lease.owner = line.substr(6);
        if (line.rfind("expires ", 0) == 0) lease.expires = std::atoll(line.c_str() + 8);
    }
    return lease;
}

}  // namespace

int64_t system_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

S3Lease::S3Lease(kit::s3::Client& client, std::string bucket, std::string key, std::string owner,
                 std::chrono::seconds length, LeaseClock now, HolderGone holder_gone)
    : client_(client),
      bucket_(std::move(bucket)),
      key_(std::move(key)),
      owner_(std::move(owner)),
      length_(length),
      now_(std::move(now)),
      holder_gone_(std::move(holder_gone)) {}

std::string S3Lease::body(int64_t expires) const {
    return "stowbox lease 1\nowner " + owner_ + "\nexpires " + std::to_string(expires) + "\n";
}

void S3Lease::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    // The expiry is fixed before the rounds: at second 1000 with a 120-second lease, it is 1120.
    const std::string mine = body(now_() + length_.count());
    // Twice: the object may vanish or be taken between the read and the put.
    for (int round = 0; round < 2; ++round) {
        std::string etag;
        const std::optional<std::string> current = client_.get(bucket_, key_, &etag);
        kit::s3::PutCondition condition;
        if (!current) {
            condition.only_if_absent = true;
        } else {
            const LeaseText lease = parse_lease(*current);
            const bool gone = holder_gone_ && holder_gone_(lease.owner);
            // Strictly later: a lease ending at 1120 can be taken at second 1120.
            if (lease.expires > now_() && !gone)
                throw Exception(Status(failed, EWOULDBLOCK,
                                       "the repository is in use by " + lease.owner +
                                           " (its lock lasts until " +
                                           std::to_string(lease.expires) + ")"),
                                __FILE__, __LINE__);
            condition.only_over_etag = etag;
        }
        // An empty result means the condition failed, so the next round reads the object again.
        if (std::optional<std::string> taken = client_.put(bucket_, key_, mine, condition)) {
            etag_ = *taken;
            return;
        }
    }
    throw Exception(Status(failed, EWOULDBLOCK, "another machine took the repository's lock"),
                    __FILE__, __LINE__);
}

bool S3Lease::refresh() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (etag_.empty()) return false;
    kit::s3::PutCondition condition;
    condition.only_over_etag = etag_;
    const std::optional<std::string> extended =
        client_.put(bucket_, key_, body(now_() + length_.count()), condition);
    // Someone else wrote the object since; forgetting the etag makes held() false and keeps
    // release from writing.
    if (!extended) {
        etag_.clear();
        return false;
    }
    etag_ = *extended;
    return true;
}

void S3Lease::release() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (etag_.empty()) return;
    try {
        kit::s3::PutCondition condition;
        condition.only_over_etag = etag_;
        // Expiry 0 lets the next taker in at once; a failed put is ignored.
        client_.put(bucket_, key_, body(0), condition);
    } catch (...) {
        // it runs out by itself
    }
    etag_.clear();
}

bool S3Lease::held() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return !etag_.empty();
}

}  // namespace backup
