/*
 * Turns a Status into text: the message or else the code's fixed name, followed by the system's
 * reason for its errno or signal number.
 */
#include "src/base/status.h"

#include <cstring>
#include <ostream>

namespace backup {

const char* status_name(int32_t code) {
    switch (code) {
        // Each enumerator has its own case; any other number, such as one read from the wire,
        // falls through to "unknown".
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

std::string system_reason(int32_t code, int32_t os_code) {
    if (os_code == 0) return {};
    if (code == mapped_io_error) {
        // For mapped_io_error, os_code is a signal number, so the signal's name is looked up
        // instead of an errno text.
        const char* name = strsignal(os_code);
        return name != nullptr ? name : "signal " + std::to_string(os_code);
    }
    char buf[256];
    // Returning the call's result as a string needs the variant that returns a char pointer, which
    // may point to text other than buf.
    return strerror_r(os_code, buf, sizeof buf);
}

std::string Status::describe() const {
    // An empty message falls back to the code's name, so Status(not_found) alone describes as
    // "not_found".
    std::string text = message_.empty() ? status_name(code_) : message_;
    if (os_code_ != 0) text += ": " + system_reason(code_, os_code_);
    return text;
}

std::ostream& operator<<(std::ostream& out, const Status& status) {
    return out << status.describe() << " (" << status_name(status.code()) << ")";
}

}  // namespace backup
