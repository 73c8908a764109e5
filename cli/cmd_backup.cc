// backup PATH... [--note TEXT] [--json] [--dry-run] [--[no-]keep-owners]
// [exclusions]: one backup of each PATH now, in one run with one summary. Exits 3 when anything was
// left out or stored with a warning, 130 when stopped, 1 when a PATH failed:
// the worst of them.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "cli/backup_preview.h"
#include "cli/backup_report.h"
#include "cli/commands.h"
#include "cli/context.h"
#include "cli/exclusion_options.h"
#include "cli/paths.h"
#include "cli/progress_line.h"
#include "cli/task_runner.h"
#include "rtl/json.h"
#include "src/base/translate.h"
#include "src/task/backup_task.h"

namespace cli {
namespace {

constexpr int kExitFailed = 1;
constexpr int kExitIncomplete = 3;  // stored, but not everything
constexpr int kExitStopped = 130;   // as a shell reports an interrupt

// Stopped beats failed beats incomplete beats fine.
int worse(int a, int b) {
    auto rank = [](int code) {
        return code == kExitStopped ? 3 : code == kExitFailed ? 2 : code == kExitIncomplete ? 1 : 0;
    };
    return rank(a) >= rank(b) ? a : b;
}

// Every path must exist before anything is stored; an unknown option is named
// before any path is looked at (its value would pass for a path).
std::vector<std::string> take_sources(Args& args) {
    std::vector<std::string> sources;
    while (std::optional<std::string> word = args.take_optional())
        sources.push_back(absolute_path(*word));
    args.finish();
    if (sources.empty()) throw UsageError("missing PATH");
    for (const std::string& path : sources) {
        refuse_backslash(path);
        struct stat st {};
        // A source that is a link is followed to what it names.
        if (stat(path.c_str(), &st) != 0)
            throw Failure(path + ": " + backup::tr("no such file or folder; check the path"));
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            throw Failure(path + ": " + backup::tr("only folders and files can be backed up"));
    }
    return sources;
}

// A source inside the repository folder would store the repository in itself.
void refuse_repository_inside(const std::vector<std::string>& sources, const std::string& repo) {
    for (const std::string& path : sources)
        if (is_inside(path, repo))
            throw Failure(path + ": " + backup::tr("cannot back up the repository itself") + " (" +
                          repo + "); " + backup::tr("choose a path outside it"));
}

void add_to(backup::BackupTask::Summary& total, const backup::BackupTask::Summary& s) {
    total.files += s.files, total.folders += s.folders, total.links += s.links;
    total.bytes_read += s.bytes_read;
    total.omissions.insert(total.omissions.end(), s.omissions.begin(), s.omissions.end());
    total.excluded.insert(total.excluded.end(), s.excluded.begin(), s.excluded.end());
}

std::string json_omissions(const backup::BackupTask::Summary& s) {
    std::string out = "[";
    for (const auto& o : s.omissions)
        out += (out.size() > 1 ? ", " : "") + std::string("{\"path\": ") + rtl::json_quote(o.path) +
               ", \"reason\": " + rtl::json_quote(o.reason) + "}";
    return out + "]";
}

// What the backup would store and report, with its exit status: the entries
// only with -v (or in --json), the omissions and failures as the backup words
// them.
int dry_run(const std::vector<std::string>& sources, const backup::ExclusionRules& rules,
            bool json) {
    backup::BackupTask::Summary all;
    int exit_code = 0;
    bool first = true;
    const bool listed = json ? verbosity() >= 0 : verbosity() > 0;
    const PreviewEntry show = [&](const std::string& path, const backup::Node& e) {
        if (!listed) return;
        const bool folder = e.type == backup::kNodeDir;
        const uint64_t size = folder ? 0 : e.size;  // a link: its target's length
        if (json)
            std::printf("%s\n    {\"path\": %s, \"size\": %llu}", first ? "" : ",",
                        rtl::json_quote(path).c_str(), static_cast<unsigned long long>(size));
        else
            std::printf("%10s  %s%s\n", folder ? "" : size_text(size).c_str(), path.c_str(),
                        folder ? "/" : "");
        first = false;
    };
    if (json) std::printf("{\"dry_run\": true, \"entries\": [");
    for (const std::string& source : sources) {
        const Preview p = preview_backup(source, rules, backup::default_folder(), show);
        std::fflush(stdout);
        print_omissions(p.summary, verbosity() > 0);
        add_to(all, p.summary);
        if (p.failure != backup::ok) {
            std::fprintf(stderr, "stowbox-cli: %s\n",
                         describe_failure(backup::tr("backing up") + std::string(" ") + source,
                                          p.failure)
                             .c_str());
            exit_code = worse(exit_code, kExitFailed);
        } else if (!p.summary.omissions.empty()) {
            exit_code = worse(exit_code, kExitIncomplete);
        }
    }
    if (json) {
        std::printf(
            "\n  ], \"files\": %llu, \"folders\": %llu, \"links\": %llu, \"bytes\": %llu, "
            "\"left_out\": %s, \"excluded\": %zu}\n",
            static_cast<unsigned long long>(all.files),
            static_cast<unsigned long long>(all.folders),
            static_cast<unsigned long long>(all.links),
            static_cast<unsigned long long>(all.bytes_read), json_omissions(all).c_str(),
            all.excluded.size());
        return exit_code;
    }
    std::printf(backup::tr("would store %s: %s; %zu left out, %zu excluded (dry run, nothing "
                           "written)\n"),
                entry_counts(all.files, all.folders, all.links).c_str(),
                size_text(all.bytes_read).c_str(), all.omissions.size(), all.excluded.size());
    return exit_code;
}

}  // namespace

int run_backup(Args& args) {
    const std::optional<std::string> note = args.take_option("--note");
    const bool json = args.take_flag("--json");
    const bool dry = args.take_flag("--dry-run");
    const bool keep_owners = take_keep_owners(args);
    const ExclusionOptions exclusions = take_exclusions(args);
    const std::vector<std::string> sources = take_sources(args);
    if (dry) {
        refuse_repository_inside(sources, backup::default_folder());
        return dry_run(sources, exclusions.rules, json);
    }

    const backup::RepoPtr repo = open_default_repository(false);
    refuse_repository_inside(sources, backup::default_folder());
    BackupReport report;
    int exit_code = 0;
    const auto started = std::chrono::steady_clock::now();
    for (const std::string& path : sources) {
        backup::BackupTask task(path, rtl::U8String(note.value_or("")), backup::Task::Interval{});
        task.exclusions = exclusions.rules;
        task.keep_owners = keep_owners;
        task.repo = std::dynamic_pointer_cast<backup::Repository>(repo);
        const backup::Status result = run_to_end(task);
        print_omissions(task.summary(), verbosity() > 0);
        if (result == backup::stopped) {
            std::fprintf(stderr, "%s: %s\n", path.c_str(), backup::tr("stopped, nothing recorded"));
            exit_code = kExitStopped;
            break;
        }
        if (result != backup::ok) {
            std::fprintf(
                stderr, "stowbox-cli: %s\n",
                describe_failure(backup::tr("backing up") + std::string(" ") + path, result)
                    .c_str());
            exit_code = worse(exit_code, kExitFailed);
            continue;
        }
        report.add(path, task);
        if (!task.summary().omissions.empty()) exit_code = worse(exit_code, kExitIncomplete);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (exit_code != kExitStopped && !report.empty()) report.print(seconds, json);
    return exit_code;
}

}  // namespace cli
