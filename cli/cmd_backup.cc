// backup PATH [--note TEXT] [--json]: one backup of PATH now. Exits 3 when
// anything was left out or stored with a warning, 130 when stopped.
#include <sys/stat.h>

#include <chrono>
#include <cstdio>

#include "cli/backup_report.h"
#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/task_runner.h"
#include "src/task/backup_task.h"

namespace cli {
namespace {

constexpr int kExitIncomplete = 3;  // stored, but not everything
constexpr int kExitStopped = 130;   // as a shell reports an interrupt

}  // namespace

int run_backup(Args& args) {
    const std::optional<std::string> note = args.take_option("--note");
    const bool json = args.take_flag("--json");
    const std::string path = absolute_path(args.take("PATH"));
    args.finish();
    struct stat st {};
    // A source that is a link is followed to what it names.
    if (stat(path.c_str(), &st) != 0) throw Failure(path + ": no such file or folder");
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        throw Failure(path + ": only folders and files can be backed up");

    const backup::RepoPtr repo = open_default_repository(false);
    backup::BackupTask task(rtl::from_utf8(path), rtl::U8String(note.value_or("")),
                            backup::Task::Interval{});
    task.repo = std::dynamic_pointer_cast<backup::RepoEx>(repo);
    const auto started = std::chrono::steady_clock::now();
    const int32_t result = run_to_end(task);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    print_omissions(task.summary());
    if (result == backup::stopped) {
        std::fputs("stopped, nothing recorded\n", stderr);
        return kExitStopped;
    }
    if (result != backup::ok) throw Failure(describe_failure("backing up " + path, result, 0));
    print_backup_summary(task, seconds, json);
    return task.summary().omissions.empty() ? 0 : kExitIncomplete;
}

}  // namespace cli
