// Never-failing reports of internal errors and installs. Bug reports are
// kept in the diagnostic log of the application-data folder (and echoed on
// stderr when it is a terminal); every report, when a report server is
// configured, is sent to it as a small XML document. With no server nothing
// leaves the machine.
#pragma once

#include <cstdint>
#include <string>

#include "src/platform/report_xml.h"

// The source file a report comes from (see src/base/exception.h).
#ifndef STOWBOX_MODULE
#define STOWBOX_MODULE __FILE__
#endif

namespace backup {

inline constexpr const char* kReportPort = "6789";
// The text of a bug report filed without a message.
inline constexpr const char* kDefaultBugText = "神哪, 救救我吧!";

// The program's name and version text, carried by every report. Set once
// at start-up.
void set_report_software(std::string name, std::string version);
// The report server; an empty host (the default) sends nothing anywhere.
void set_report_server(std::string host, std::string port = kReportPort);

// Whether a report server is set.
bool report_server_configured();

// text may be null or empty: the report then carries kDefaultBugText.
void report_bug(const char* file, int line, const char* text) noexcept;

// Writes `text` to the diagnostic log only, never to the terminal: for what a
// front also shows the user in its own place (such as what a backup left out).
void log_note(const char* file, int line, const char* text) noexcept;

// Reports the system's text for os_code; nothing when there is none (0).
void report_error_code(const char* file, int line, int os_code) noexcept;
// The older name, kept for its callers.
inline void report_bug_code(const char* file, int line, int os_code) noexcept {
    report_error_code(file, line, os_code);
}

// Reports the calling thread's last system error (errno), when there is one.
void report_last_error(const char* file, int line) noexcept;

// The install report: the installation's serial number text and the
// machine fingerprint.
void report_install(const std::string& serial_number) noexcept;

// Writes a line to the diagnostic log only; nothing is sent.
void log_diagnostic(const std::string& entry) noexcept;

// The document of a report: `fields`, then "platform", "software" and
// "version".
std::string build_report(ReportFields fields);

// Sends a finished report to the configured server over a fresh connection
// to its port 6789, blocking until it went out or failed; every failure is
// swallowed. Nothing happens without a server.
void send_report(const std::string& text) noexcept;

}  // namespace backup
