// What a handed-over command line came to: the exit status the second start
// ends with and the words it writes to stderr. A backup answers as
// `stowbox-cli backup` exits, a restore as `stowbox-cli restore` does.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>

namespace app {

inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitIncomplete = 3;  // stored, but something was left out
inline constexpr int kExitStopped = 130;   // as a shell reports an interrupt

struct HandOffAnswer {
    int exit_code = 0;
    QString words;  // for stderr; empty when there is nothing to say
};

// A one-off backup of `path` that ended with `result` (a backup::Status
// code), the failure's own words and `omissions` entries left out or stored
// with a warning.
HandOffAnswer backup_answer(const QString& path, int32_t result, const QString& failure,
                            size_t omissions);

// A restore of `path` from the restore dialog that ended with `result`;
// `started` is false when the dialog was closed before a restore began.
HandOffAnswer restore_answer(const QString& path, bool started, int32_t result,
                             const QString& failure);

// A command line the program does not understand.
HandOffAnswer usage_answer();

}  // namespace app
