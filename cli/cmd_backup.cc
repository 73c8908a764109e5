// backup PATH [--note TEXT]: one backup of PATH now.
#include <sys/stat.h>

#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/task_runner.h"
#include "src/task/backup_task.h"

namespace cli {

int run_backup(Args& args) {
    const std::optional<std::string> note = args.take_option("--note");
    const std::string path = absolute_path(args.take("PATH"));
    args.finish();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) throw Failure(path + ": no such file or folder");
    if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
        throw Failure(path + ": only folders and files can be backed up");

    const backup::RepoPtr repo = open_default_repository(false);
    backup::BackupTask task(rtl::from_utf8(path), rtl::U8String(note.value_or("")),
                            backup::Task::Interval{});
    task.repo = std::dynamic_pointer_cast<backup::RepoEx>(repo);
    const int32_t result = run_to_end(task);
    if (result != backup::ok) throw Failure(describe_failure("backing up " + path, result, 0));
    const backup::BackupTask::Outcome& out = task.outcome();
    if (out.changed)
        std::printf("backup %s made at %s\n", backup::to_hex(out.record.id).c_str(),
                    out.record.time.c_str());
    else
        std::printf("nothing changed since %s (backup %s)\n", out.record.time.c_str(),
                    backup::to_hex(out.record.id).c_str());
    return 0;
}

}  // namespace cli
