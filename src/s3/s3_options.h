// How an S3 repository behaves: pack size, parallel uploads and requests,
// the lease, and a seam that tests use to fail an upload.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "src/s3/s3_lease.h"

namespace backup {

struct S3Options {
    uint64_t pack_size = uint64_t{16} << 20;  // a pack object is sealed once it holds this much
    unsigned uploads = 3;                     // packs uploading at once
    unsigned requests = 8;                    // requests in flight at once
    uint64_t multipart_threshold = uint64_t{32} << 20;
    uint64_t part_size = uint64_t{8} << 20;
    std::chrono::milliseconds first_backoff{100};
    std::chrono::seconds lease{120};
    bool keep_lease = true;  // a thread extends the lease while the repository is open
    LeaseClock clock = system_seconds;
    HolderGone holder_gone;  // none: every lease runs its time
    // Called before each object is put, with its key; a test throws here to
    // cut an upload short.
    std::function<void(const std::string& key)> before_put;
};

// The options with the number of requests in flight from the environment
// (STOWBOX_S3_REQUESTS, 1 to 64) when it is set.
S3Options s3_options_from_environment();

}  // namespace backup
