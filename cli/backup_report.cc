#include "cli/backup_report.h"

#include <cstdio>

#include "cli/progress_line.h"
#include "rtl/json.h"

namespace cli {
namespace {

size_t count_left_out(const backup::BackupTask::Summary& summary) {
    size_t n = 0;
    for (const auto& o : summary.omissions) n += o.stored ? 0 : 1;
    return n;
}

std::string json_omissions(const backup::BackupTask::Summary& summary, bool stored) {
    std::string out = "[";
    for (const auto& o : summary.omissions) {
        if (o.stored != stored) continue;
        if (out.size() > 1) out += ", ";
        out += "{\"path\": " + rtl::json_quote(o.path) +
               ", \"reason\": " + rtl::json_quote(o.reason) + "}";
    }
    return out + "]";
}

// One line per entry even for a name with a line feed in it.
std::string one_line(const std::string& path) {
    std::string out;
    for (const char c : path) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

}  // namespace

void print_omissions(const backup::BackupTask::Summary& summary) {
    for (const auto& o : summary.omissions)
        std::fprintf(stderr, "%s: %s: %s\n", o.stored ? "warning" : "left out",
                     one_line(o.path).c_str(), o.reason.c_str());
}

void print_backup_summary(const backup::BackupTask& task, double seconds, bool json) {
    const backup::BackupTask::Summary& s = task.summary();
    const backup::BackupTask::Outcome& out = task.outcome();
    const size_t left_out = count_left_out(s);
    const size_t warnings = s.omissions.size() - left_out;
    if (json) {
        std::printf(
            "{\"backup\": \"%s\", \"time\": %s, \"changed\": %s, \"files\": %llu, "
            "\"folders\": %llu, \"links\": %llu, \"bytes_read\": %llu, \"bytes_unchanged\": "
            "%llu, \"left_out\": %s, \"warnings\": %s, \"seconds\": %.1f}\n",
            backup::to_hex(out.record.id).c_str(), rtl::json_quote(out.record.time).c_str(),
            out.changed ? "true" : "false", static_cast<unsigned long long>(s.files),
            static_cast<unsigned long long>(s.folders), static_cast<unsigned long long>(s.links),
            static_cast<unsigned long long>(s.bytes_read),
            static_cast<unsigned long long>(s.bytes_unchanged), json_omissions(s, false).c_str(),
            json_omissions(s, true).c_str(), seconds);
        return;
    }
    if (out.changed)
        std::printf("backup %s made at %s\n", backup::to_hex(out.record.id).c_str(),
                    out.record.time.c_str());
    else
        std::printf("nothing changed since %s (backup %s)\n", out.record.time.c_str(),
                    backup::to_hex(out.record.id).c_str());
    std::printf(
        "%llu files, %llu folders, %llu links: %s read, %s unchanged; %zu left out, "
        "%zu warnings; %.1f s\n",
        static_cast<unsigned long long>(s.files), static_cast<unsigned long long>(s.folders),
        static_cast<unsigned long long>(s.links), size_text(s.bytes_read).c_str(),
        size_text(s.bytes_unchanged).c_str(), left_out, warnings, seconds);
}

}  // namespace cli
