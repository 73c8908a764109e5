// The one result type of the program: a code (0 is success everywhere), the
// system error behind it and a message naming the object or path concerned.
// The codes are stored and sent on the wire, so their numbers never change.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

namespace backup {

enum StatusCode : int32_t {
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

// A bare code converts both ways, so `return failed;`, `s == ok` and
// `switch (s)` read as they always did; the detail travels along when there
// is one.
class Status {
  public:
    Status(StatusCode code = ok) noexcept : code_(code) {}  // NOLINT: implicit on purpose
    Status(StatusCode code, int32_t os_code, std::string message = {})
        : code_(code), os_code_(os_code), message_(std::move(message)) {}

    operator StatusCode() const noexcept { return code_; }  // NOLINT: implicit on purpose
    StatusCode code() const noexcept { return code_; }
    // errno, or the signal number for mapped_io_error; 0 when none.
    int32_t os_code() const noexcept { return os_code_; }
    // Names what failed, e.g. "cannot open the pack /mnt/repo/3.pck"; may be empty.
    const std::string& message() const noexcept { return message_; }

    // The message (or the code's name) with the system's reason, untranslated:
    // "cannot open the pack /mnt/repo/3.pck: Permission denied".
    std::string describe() const;

  private:
    StatusCode code_;
    int32_t os_code_ = 0;
    std::string message_;
};

// The code's name for messages and logs, e.g. "not_found"; "unknown" otherwise.
const char* status_name(int32_t code);

// The system's words for `os_code` as `code` carries it (a signal number for
// mapped_io_error, errno otherwise); empty for 0.
std::string system_reason(int32_t code, int32_t os_code);

}  // namespace backup
