/*
 * Formats a backup run's results. BackupReport.add keeps each source's outcome and folds its
 * summary into one running total, and print writes that total as text lines or as one JSON object.
 * The helpers split omissions by their stored flag into warnings and entries left out. They build
 * JSON arrays by hand with json_quote, and print_omissions writes one stderr line per omission and
 * per excluded path.
 */
#include "cli/backup_report.h"

#include <cstdio>

#include "cli/context.h"
#include "cli/progress_line.h"
#include "rtl/json.h"
#include "src/base/translate.h"

namespace cli {
namespace {

using Summary = backup::BackupTask::Summary;

size_t count_left_out(const Summary& summary) {
    size_t n = 0;
    // An omission with stored set is a warning about an entry that was still stored; only the
    // others count as left out.
    for (const auto& o : summary.omissions) n += o.stored ? 0 : 1;
    return n;
}

std::string json_omissions(const Summary& summary, bool stored) {
    std::string out = "[";
    for (const auto& o : summary.omissions) {
        if (o.stored != stored) continue;
        // A size above one means an item already follows the opening bracket, so separators fall
        // only between items.
        if (out.size() > 1) out += ", ";
        out += "{\"path\": " + rtl::json_quote(o.path) +
               ", \"reason\": " + rtl::json_quote(o.reason) + "}";
    }
    return out + "]";
}

std::string json_paths(const std::vector<std::string>& paths) {
    std::string out = "[";
    for (const std::string& p : paths) out += (out.size() > 1 ? ", " : "") + rtl::json_quote(p);
    return out + "]";
}

// One line per entry even for a name with a line feed in it.
std::string one_line(const std::string& path) {
    std::string out;
    // Each line feed becomes the two characters backslash and n, so a path such as "a\nb" prints
    // on one line.
    for (const char c : path) out += c == '\n' ? std::string("\\n") : std::string(1, c);
    return out;
}

void add_to(Summary& total, const Summary& s) {
    // Counts, byte totals, omissions and exclusions are all accumulated, so the report covers
    // every source passed to add.
    total.files += s.files, total.folders += s.folders, total.links += s.links;
    total.bytes_read += s.bytes_read, total.bytes_unchanged += s.bytes_unchanged;
    total.omissions.insert(total.omissions.end(), s.omissions.begin(), s.omissions.end());
    total.excluded.insert(total.excluded.end(), s.excluded.begin(), s.excluded.end());
}

std::string json_backup(const std::string& source, const backup::BackupTask::Outcome& out) {
    return "{\"path\": " + rtl::json_quote(source) + ", \"backup\": \"" +
           backup::to_hex(out.record.id) + "\", \"time\": " + rtl::json_quote(out.record.time) +
           ", \"changed\": " + (out.changed ? "true" : "false") + "}";
}

}  // namespace

std::string count_text(const char* singular, const char* plural, uint64_t n) {
    // A translated result longer than 95 characters is cut short by snprintf rather than
    // overrunning the buffer.
    char text[96];
    // The form that tr_n picks is used as the format string with one unsigned long long argument,
    // so each form must contain exactly one %llu.
    std::snprintf(text, sizeof text, backup::tr_n(singular, plural, n),
                  static_cast<unsigned long long>(n));
    return text;
}

std::string entry_counts(uint64_t files, uint64_t folders, uint64_t links) {
    return count_text("%llu file", "%llu files", files) + ", " +
           count_text("%llu folder", "%llu folders", folders) + ", " +
           count_text("%llu link", "%llu links", links);
}

void print_omissions(const Summary& summary, bool list_excluded) {
    for (const auto& o : summary.omissions)
        std::fprintf(stderr, "%s: %s: %s\n",
                     o.stored ? backup::tr("warning") : backup::tr("left out"),
                     one_line(o.path).c_str(), o.reason.c_str());
    if (list_excluded)
        for (const std::string& path : summary.excluded)
            std::fprintf(stderr, "%s: %s\n", backup::tr("excluded"), one_line(path).c_str());
}

void BackupReport::add(const std::string& source, const backup::BackupTask& task) {
    backups_.push_back({source, task.outcome()});
    add_to(total_, task.summary());
}

void BackupReport::print(double seconds, bool json) const {
    const Summary& s = total_;
    const size_t left_out = count_left_out(s);
    // Warnings are the omissions that were stored; for example, 5 omissions with 3 left out give 2
    // warnings.
    const size_t warnings = s.omissions.size() - left_out;
    if (json) {
        std::string list = "[";
        for (const Made& m : backups_)
            list += (list.size() > 1 ? ", " : "") + json_backup(m.source, m.outcome);
        list += "]";
        // A run of one source also names its backup at the top, as before.
        std::string single;
        if (backups_.size() == 1) {
            const std::string one = json_backup(backups_[0].source, backups_[0].outcome);
            // Strips the braces from the single backup's object and appends ", ". So {"path": ...,
            // "changed": true} becomes "path": ..., "changed": true, placed at the front of the
            // outer object.
            single = one.substr(1, one.size() - 2) + ", ";
        }
        std::printf(
            "{%s\"backups\": %s, \"files\": %llu, \"folders\": %llu, \"links\": %llu, "
            "\"bytes_read\": %llu, \"bytes_unchanged\": %llu, \"left_out\": %s, \"warnings\": "
            "%s, \"excluded\": %s, \"seconds\": %.1f}\n",
            single.c_str(), list.c_str(), static_cast<unsigned long long>(s.files),
            static_cast<unsigned long long>(s.folders), static_cast<unsigned long long>(s.links),
            static_cast<unsigned long long>(s.bytes_read),
            static_cast<unsigned long long>(s.bytes_unchanged), json_omissions(s, false).c_str(),
            json_omissions(s, true).c_str(), json_paths(s.excluded).c_str(), seconds);
        return;
    }
    for (const Made& m : backups_) {
        const backup::BackupTask::Outcome& out = m.outcome;
        if (out.changed)
            std::printf(backup::tr("backup %s made at %s\n"), backup::to_hex(out.record.id).c_str(),
                        out.record.time.c_str());
        else
            std::printf(backup::tr("nothing changed since %s (backup %s)\n"),
                        out.record.time.c_str(), backup::to_hex(out.record.id).c_str());
        // Each source path is printed under its line only when the run made more than one backup
        // and output is not quieted.
        if (backups_.size() > 1 && verbosity() >= 0) std::printf("    %s\n", m.source.c_str());
    }
    // With negative verbosity only the per-backup lines remain and the totals line is dropped.
    if (verbosity() < 0) return;
    // left_out counts only unstored omissions; the stored ones appear as the warnings count, and
    // excluded is the number of paths the rules removed.
    std::printf(backup::tr("%s: %s read, %s unchanged; %zu left out, %s, %zu excluded; %.1f s\n"),
                entry_counts(s.files, s.folders, s.links).c_str(), size_text(s.bytes_read).c_str(),
                size_text(s.bytes_unchanged).c_str(), left_out,
                count_text("%llu warning", "%llu warnings", warnings).c_str(), s.excluded.size(),
                seconds);
}

}  // namespace cli
