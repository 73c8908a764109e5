/*
 * Keeps a diagnostic log and files reports. One process-wide ReportTarget holds the program name,
 * version and report server behind a mutex. A bug is first appended to the log, then built into a
 * document by build_report, which adds the target's texts, and passed to send_report. send_report
 * copies the server under the lock and sends outside it. The noexcept entry points either catch
 * every exception or call only noexcept code, so a failing disk or network never reaches the
 * caller.
 */
#include "src/platform/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "src/base/local_time.h"
#include "src/platform/machine_fingerprint.h"
#include "src/platform/report_sender.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

struct ReportTarget {
    std::mutex mutex;
    std::string software = "Stowbox";
    std::string version = STOWBOX_VERSION;
    std::string host;
    std::string port = kReportPort;
};

// The report module's own state: the program's texts and where reports go.
// Process-wide on purpose: it names the program (one per process) and the
// installation's report server, and report_bug and log_note are called from
// noexcept leaves of every library that hold no context to carry it.
ReportTarget& target() {
    // A function-local static is built on first use, safely across threads, so even calls made
    // during other files' static initialization find it.
    static ReportTarget t;
    return t;
}

std::string timestamp() {
    return local_time_of(std::time(nullptr));
}

// The log is opened in append mode for each line and closed again, so no handle is held between
// calls. When it cannot be opened, the line is dropped.
void append_to_log(const std::string& line) {
    std::string folder;
    try {
        folder = vos::log_folder_native();
    } catch (...) {
        return;  // no folder: the terminal copy is all we can give
    }
    if (FILE* f = std::fopen((folder + "/diagnostic.log").c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

// The line is built before the lock is taken. The lock keeps one thread's file append and terminal
// echo from interleaving with another's.
void log_locally(const std::string& entry, bool echo = true) {
    static std::mutex log_mutex;
    const std::string line = timestamp() + " " + entry + "\n";
    std::lock_guard<std::mutex> lock(log_mutex);
    append_to_log(line);
    if (echo && isatty(STDERR_FILENO)) std::fputs(line.c_str(), stderr);
}

// With no server set, send_report drops the document after it is built.
void file_report(ReportFields fields) {
    send_report(build_report(std::move(fields)));
}

}  // namespace

void log_diagnostic(const std::string& entry) noexcept {
    try {
        log_locally(entry);
    } catch (...) {
    }
}

// The three fields go after the caller's, so {("type","bug")} lists type, platform, software and
// version in that order. The lock is released before the XML is built.
std::string build_report(ReportFields fields) {
    {
        ReportTarget& t = target();
        std::lock_guard<std::mutex> lock(t.mutex);
        fields.emplace_back("platform", "x86");
        fields.emplace_back("software", t.software);
        fields.emplace_back("version", t.version);
    }
    return report_document(fields);
}

void set_report_software(std::string name, std::string version) {
    ReportTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.software = std::move(name);
    t.version = std::move(version);
}

// Host and port are replaced together under the lock, so send_report never pairs one server's host
// with another's port.
void set_report_server(std::string host, std::string port) {
    ReportTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    t.host = std::move(host);
    t.port = std::move(port);
}

bool report_server_configured() {
    ReportTarget& t = target();
    std::lock_guard<std::mutex> lock(t.mutex);
    return !t.host.empty();
}

void report_bug(const char* file, int line, const char* text) noexcept {
    try {
        // A null or empty text falls back to kDefaultBugText, and a null file becomes "?", giving
        // a log line such as "?:42 <message>".
        const std::string message = text && *text ? text : kDefaultBugText;
        const std::string where = file ? file : "?";
        log_locally(where + ":" + std::to_string(line) + " " + message);
        // The local line is written before the report is built, so it is kept even when building
        // the report throws.
        file_report(
            {{"type", "bug"}, {"file", where}, {"line", std::to_string(line)}, {"text", message}});
    } catch (...) {
        // reporting must never disturb the caller
    }
}

void log_note(const char* file, int line, const char* text) noexcept {
    try {
        // false turns off the stderr echo. A null text leaves only "file:line ".
        log_locally(
            std::string(file ? file : "?") + ":" + std::to_string(line) + " " + (text ? text : ""),
            false);
    } catch (...) {
    }
}

void report_error_code(const char* file, int line, int os_code) noexcept {
    // Zero means no error, so nothing is reported.
    if (os_code == 0) return;
    char buf[256];
    // The text is read through the returned pointer rather than buf, because this form of
    // strerror_r may return a static string without filling buf.
    const char* text = strerror_r(os_code, buf, sizeof buf);
    if (text == nullptr || *text == '\0') return;
    report_bug(file, line, text);
}

void report_last_error(const char* file, int line) noexcept {
    // errno is read at the call, so the caller must call this before anything else can set errno.
    report_error_code(file, line, errno);
}

void report_install(const std::string& serial_number) noexcept {
    try {
        file_report({{"type", "install"},
                     {"serial_number", serial_number},
                     {"machine", machine_fingerprint()}});
    } catch (...) {
    }
}

void send_report(const std::string& text) noexcept {
    std::string host, port;
    try {
        ReportTarget& t = target();
        std::lock_guard<std::mutex> lock(t.mutex);
        host = t.host;
        port = t.port;
    } catch (...) {
        return;
    }
    // An empty host or an empty document sends nothing.
    if (host.empty() || text.empty()) return;
    send_report_to(host, port, text);
}

}  // namespace backup
