/*
 * Reads the request count from the environment; uploads follow at three eighths of it, at least
 * one, so 8 gives 3 and 2 gives 1.
 */
#include "src/s3/s3_options.h"

#include <cstdlib>

namespace backup {

S3Options s3_options_from_environment() {
    S3Options options;
    if (const char* requests = std::getenv("STOWBOX_S3_REQUESTS")) {
        const long n = std::strtol(requests, nullptr, 10);
        if (n >= 1 && n <= 64) {
            options.requests = static_cast<unsigned>(n);
            options.uploads = std::max(1u, options.requests * 3 / 8);
        }
    }
    return options;
}

}  // namespace backup
