// Never-failing diagnostic reports of internal errors. Until reports go to
// the report server they are kept in a diagnostic log in the application-data
// folder (and echoed on stderr when it is a terminal).
#pragma once

#include <cstdint>

namespace backup {

// text may be null.
void report_bug(const char* file, int line, const char* text) noexcept;

// Writes `text` to the diagnostic log only, never to the terminal: for what a
// front also shows the user in its own place (such as what a backup left out).
void log_note(const char* file, int line, const char* text) noexcept;

// Reports the system's text for os_code; nothing when that text is empty.
void report_bug_code(const char* file, int line, int os_code) noexcept;

// Reports the calling thread's last system error (errno).
void report_last_error(const char* file, int line) noexcept;

// Hook for a memory dump of a fault caught by the mapped-file guard.
// Nothing is dumped yet.
void report_dump(int signal_number) noexcept;

}  // namespace backup
