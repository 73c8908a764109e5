// tasks add | list | remove: the backup tasks of the task file, which the
// service (stowbox-cli run) loads when it starts.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "src/config/task_settings.h"
#include "src/task/backup_task.h"
#include "src/base/local_time.h"

namespace cli {
namespace {

backup::Task::Interval parse_every(const std::string& every) {
    if (every == "day") return backup::Task::Interval::every(86400);
    if (every == "hour") return backup::Task::Interval::every(3600);
    if (every == "minute") return backup::Task::Interval::every(60);
    if (every == "manual") return backup::Task::Interval{};
    throw UsageError("--every takes day, hour, minute or manual");
}

std::string local_of(const backup::XmlNode& task) {
    return rtl::to_utf8(task.get(L"local", L""));
}

void save_or_fail(backup::TaskSettings& settings) {
    if (!settings.save()) throw Failure("cannot write " + settings.path());
    std::printf("a running service picks the change up when it starts next\n");
}

}  // namespace

int run_tasks(Args& args) {
    const std::string action = args.take("an action (add, list or remove)");
    backup::TaskSettings settings;
    if (action == "list") {
        args.finish();
        for (const backup::XmlNode* task : settings.tasks()) {
            const std::string last = rtl::to_utf8(task->get(L"last_time", L""));
            std::printf("%-40s %-14s last run: %s\n", local_of(*task).c_str(),
                        rtl::to_utf8(task->get(L"interval", L"manual")).c_str(),
                        last.empty() ? "never" : last.c_str());
        }
        return 0;
    }
    if (action == "add") {
        const std::string every = args.take_option("--every").value_or("day");
        const std::string path = absolute_path(args.take("PATH"));
        args.finish();
        for (const backup::XmlNode* task : settings.tasks())
            if (local_of(*task) == path) throw Failure(path + " is already a backup task");
        backup::BackupTask task(rtl::from_utf8(path), rtl::U8String(), parse_every(every));
        task.save(settings.add_task());
        save_or_fail(settings);
        std::printf("added %s, every %s\n", path.c_str(), every.c_str());
        return 0;
    }
    if (action == "remove") {
        const std::string path = absolute_path(args.take("PATH"));
        args.finish();
        std::vector<backup::XmlNode> kept;
        bool found = false;
        for (const backup::XmlNode* task : settings.tasks()) {
            if (local_of(*task) == path)
                found = true;
            else
                kept.push_back(*task);
        }
        if (!found) throw Failure(path + " is not a backup task");
        settings.clear_tasks();
        for (backup::XmlNode& task : kept) settings.add_task() = std::move(task);
        save_or_fail(settings);
        std::printf("removed %s (its stored versions stay in the repository)\n", path.c_str());
        return 0;
    }
    throw UsageError("unknown tasks action '" + action + "'");
}

}  // namespace cli
