#include "src/base/status.h"

namespace backup {

const char* status_name(int32_t code) {
    switch (code) {
        case ok:
            return "ok";
        case failed:
            return "failed";
        case bad_locator:
            return "bad_locator";
        case db_error:
            return "db_error";
        case stopped:
            return "stopped";
        case restart:
            return "restart";
        case not_found:
            return "not_found";
        case disk_full:
            return "disk_full";
        case os_error:
            return "os_error";
        case unsupported:
            return "unsupported";
        case auth_failed:
            return "auth_failed";
        case mapped_io_error:
            return "mapped_io_error";
        case db_cannot_open:
            return "db_cannot_open";
    }
    return "unknown";
}

}  // namespace backup
