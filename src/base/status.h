// Program-wide result codes; 0 is success everywhere.
#pragma once

#include <cstdint>

namespace backup {

enum Status : int32_t {
    ok = 0,
    failed = 1,
    bad_locator = 2,
    db_error = 11,
    stopped = 12,
    restart = 13,  // the clean task starts over when something raises this
    not_found = 14,
    disk_full = 15,
    os_error = 16,
    unsupported = 18,
    auth_failed = 20,
    mapped_io_error = 22,
    db_cannot_open = 23,
};

// The code's name for messages and logs, e.g. "not_found"; "unknown" otherwise.
const char* status_name(int32_t code);

}  // namespace backup
