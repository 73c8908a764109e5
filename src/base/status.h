// The one result type of the program: a code (0 is success everywhere), the
// system error behind it and a message naming the object or path concerned.
// The codes are stored and sent on the wire, so their numbers never change.
#pragma once

#include <cstdint>
#include <iosfwd>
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

// A bare code converts to a Status, so `return failed;` reads as it always
// did; the other way is explicit (`code()`, `== ok`), so a Status is never
// mistaken for a truth value: its code 0 is success. Dropping one is a fault
// the compiler reports; discard it with a reason when that is right.
class [[nodiscard]] Status {
  public:
    Status(StatusCode code = ok) noexcept : code_(code) {}  // NOLINT: implicit on purpose
    Status(StatusCode code, int32_t os_code, std::string message = {})
        : code_(code), os_code_(os_code), message_(std::move(message)) {}

    friend bool operator==(const Status& status, StatusCode code) noexcept {
        return status.code_ == code;
    }
    bool succeeded() const noexcept { return code_ == ok; }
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

// Writes describe() and the code's name, e.g. for a test's failure message.
std::ostream& operator<<(std::ostream& out, const Status& status);

// The code's name for messages and logs, e.g. "not_found"; "unknown" otherwise.
const char* status_name(int32_t code);

// The system's words for `os_code` as `code` carries it (a signal number for
// mapped_io_error, errno otherwise); empty for 0.
std::string system_reason(int32_t code, int32_t os_code);

}  // namespace backup
