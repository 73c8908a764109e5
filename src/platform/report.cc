#include "src/platform/report.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "src/platform/vos_posix.h"

namespace backup {
namespace {

std::mutex& report_mutex() {
    static std::mutex m;
    return m;
}

std::string timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &tm);
    return buf;
}

void append_to_log(const std::string& line) {
    std::string folder;
    try {
        folder = vos::app_data_folder_native();
    } catch (...) {
        return;  // no folder: the terminal copy is all we can give
    }
    if (FILE* f = std::fopen((folder + "/diagnostic.log").c_str(), "a")) {
        std::fputs(line.c_str(), f);
        std::fclose(f);
    }
}

void deliver(const char* file, int line, const char* text, bool echo) noexcept {
    try {
        std::string entry = timestamp() + " " + (file ? file : "?") + ":" + std::to_string(line) +
                            " " + (text ? text : "") + "\n";
        std::lock_guard<std::mutex> lock(report_mutex());
        append_to_log(entry);
        if (echo && isatty(STDERR_FILENO)) std::fputs(entry.c_str(), stderr);
    } catch (...) {
        // reporting must never disturb the caller
    }
}

}  // namespace

void report_bug(const char* file, int line, const char* text) noexcept {
    deliver(file, line, text, true);
}

void log_note(const char* file, int line, const char* text) noexcept {
    deliver(file, line, text, false);
}

void report_bug_code(const char* file, int line, int os_code) noexcept {
    char buf[256];
    const char* text = strerror_r(os_code, buf, sizeof buf);
    if (text == nullptr || *text == '\0') return;
    deliver(file, line, text, true);
}

void report_last_error(const char* file, int line) noexcept {
    report_bug_code(file, line, errno);
}

void report_dump(int) noexcept {}

}  // namespace backup
