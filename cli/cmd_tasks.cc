// tasks add | set | list | remove: the backup tasks of the task file, which
// a running service or desktop program takes within seconds.
#include <sys/stat.h>

#include <cstdio>
#include <optional>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/exclusion_options.h"
#include "cli/paths.h"
#include "rtl/json.h"
#include "src/agent/agent_lock.h"
#include "src/base/translate.h"
#include "src/config/task_settings.h"
#include "src/platform/vos_posix.h"
#include "src/task/backup_task.h"

namespace cli {
namespace {

// day, hour and minute map to 86400, 3600 and 60 seconds. manual is a default-constructed
// Interval, which schedule_text shows as "manual". Any other word is a usage error.
backup::Task::Interval parse_every(const std::string& every) {
    if (every == "day") return backup::Task::Interval::every(86400);
    if (every == "hour") return backup::Task::Interval::every(3600);
    if (every == "minute") return backup::Task::Interval::every(60);
    if (every == "manual") return backup::Task::Interval{};
    throw UsageError("--every takes day, hour, minute or manual");
}

// "every day", "every 90 seconds", "manual".
std::string schedule_text(const backup::Task::Interval& interval) {
    // Only a fixed interval has a schedule. The named cases are 60, 3600, 86400, a 604800-second
    // week and a 2678400-second (31-day) month.
    if (interval.kind != backup::Task::Interval::fixed) return backup::tr("manual");
    switch (interval.seconds) {
        case 60:
            return backup::tr("every minute");
        case 3600:
            return backup::tr("every hour");
        case 86400:
            return backup::tr("every day");
        case 604800:
            return backup::tr("every week");
        case 2678400:
            return backup::tr("every month");
    }
    // Any other number is written out, for example 90 gives "every 90 seconds". snprintf truncates
    // to the 128-byte buffer.
    char text[128];
    std::snprintf(text, sizeof text, backup::tr("every %u seconds"), interval.seconds);
    return text;
}

// A task node with no local attribute gives an empty path.
std::string local_of(const backup::XmlNode& task) {
    return task.get("local", "");
}

// Who takes the change, as it is: a running agent reads the file again
// within seconds; otherwise the next one to start does.
void tell_who_takes_it() {
    // The check looks for an agent holding the app data folder. front names the program that runs
    // it; an empty front is shown as "service".
    const std::optional<backup::AgentHolder> agent =
        backup::running_agent(backup::vos::app_data_folder_native());
    if (!agent) {
        std::printf("%s\n", backup::tr("no service runs now: the service (stowbox-cli run) or the "
                                       "desktop program takes the change when it starts"));
        return;
    }
    std::printf(backup::tr("the running %s (process %d) takes the change within seconds\n"),
                agent->front.empty() ? backup::tr("service") : agent->front.c_str(),
                static_cast<int>(agent->pid));
}

// Another process wrote the task file after this one read it.
struct ChangedMeanwhile {};

// What add, set or remove was asked, read from the command line once.
struct Change {
    std::optional<std::string> every;
    ExclusionOptions exclusions;
    std::string path;
};

// A restart status means the file changed on disk after it was read. It becomes ChangedMeanwhile
// so that run_tasks can read the file again and retry.
void save_or_fail(backup::TaskSettings& settings) {
    const backup::Status saved = settings.save();
    if (saved == backup::restart) throw ChangedMeanwhile{};
    if (saved != backup::ok)
        throw Failure(describe_failure("saving the task file", saved) +
                      "; check that its folder is writable");
}

// In JSON, each element is preceded by a comma (except the first) and a newline, and the closing
// bracket gets its own line only if some task was printed. An empty file prints "[]".
int list_tasks(backup::TaskSettings& settings, bool json) {
    if (json) std::printf("[");
    bool first = true;
    for (const backup::XmlNode* node : settings.tasks()) {
        const backup::BackupTask task(*node);
        const std::string last = node->get("last_time", "");
        if (json) {
            std::string patterns = "[";
            for (const std::string& p : task.exclusions.patterns)
                patterns += (patterns.size() > 1 ? ", " : "") + rtl::json_quote(p);
            // seconds is 0 for a manual task, and last_run is null when the node has no last_time.
            std::printf(
                "%s\n  {\"path\": %s, \"schedule\": %s, \"seconds\": %u, \"last_run\": %s, "
                "\"exclude\": %s], \"exclude_caches\": %s}",
                first ? "" : ",", rtl::json_quote(local_of(*node)).c_str(),
                rtl::json_quote(schedule_text(task.interval)).c_str(),
                task.interval.kind == backup::Task::Interval::fixed ? task.interval.seconds : 0u,
                last.empty() ? "null" : rtl::json_quote(last).c_str(), patterns.c_str(),
                task.exclusions.exclude_caches ? "true" : "false");
        } else {
            // In text mode, each task takes one line, followed by an indented line for each
            // exclusion pattern and one for exclude caches.
            std::printf("%-40s %-14s %s %s\n", local_of(*node).c_str(),
                        schedule_text(task.interval).c_str(), backup::tr("last run:"),
                        last.empty() ? backup::tr("never") : last.c_str());
            for (const std::string& p : task.exclusions.patterns)
                std::printf("    %s %s\n", backup::tr("exclude"), p.c_str());
            if (task.exclusions.exclude_caches)
                std::printf("    %s\n", backup::tr("exclude caches"));
        }
        first = false;
    }
    if (json) std::printf("%s]\n", first ? "" : "\n");
    return 0;
}

// add on a new path creates the task; add or set on an existing one changes
// what was given (the exclusions given replace the task's).
int add_or_set(backup::TaskSettings& settings, const Change& change, bool must_exist) {
    const std::optional<std::string>& every = change.every;
    const ExclusionOptions& exclusions = change.exclusions;
    const std::string& path = change.path;
    struct stat st {};
    // The path must exist on disk at the moment of the command, both for add and for set.
    if (stat(path.c_str(), &st) != 0)
        throw Failure(path + ": " + backup::tr("no such file or folder; check the path"));
    // Only the first task whose path matches is changed, and only what was given: every when
    // passed, and the whole exclusion list when exclusions were given.
    for (backup::XmlNode* node : settings.tasks()) {
        if (local_of(*node) != path) continue;
        backup::BackupTask task(*node);
        if (every) task.interval = parse_every(*every);
        if (exclusions.given) task.exclusions = exclusions.rules;
        task.save(*node);
        save_or_fail(settings);
        std::printf(backup::tr("changed %s: %s\n"), path.c_str(),
                    schedule_text(task.interval).c_str());
        tell_who_takes_it();
        return 0;
    }
    // set never creates a task; add on an unknown path falls through to create one.
    if (must_exist)
        throw Failure(path + ": " +
                      backup::tr("is not a backup task (add it with 'stowbox-cli "
                                 "tasks add')"));
    // The backslash check applies only to new tasks.
    refuse_backslash(path);
    // A new task defaults to a daily schedule and takes the parsed exclusion rules even when none
    // were given.
    backup::BackupTask task(path, rtl::U8String(), parse_every(every.value_or("day")));
    task.exclusions = exclusions.rules;
    task.save(settings.add_task());
    save_or_fail(settings);
    std::printf(backup::tr("added %s, %s\n"), path.c_str(), schedule_text(task.interval).c_str());
    tell_who_takes_it();
    return 0;
}

// The other nodes are copied, the list is cleared and the copies are added back in their original
// order. This drops every task with the path, including duplicates.
int remove_task(backup::TaskSettings& settings, const std::string& path) {
    std::vector<backup::XmlNode> kept;
    bool found = false;
    for (const backup::XmlNode* task : settings.tasks()) {
        if (local_of(*task) == path)
            found = true;
        else
            kept.push_back(*task);
    }
    if (!found)
        throw Failure(path + ": " +
                      backup::tr("is not a backup task ('stowbox-cli tasks list' "
                                 "shows them)"));
    settings.clear_tasks();
    for (backup::XmlNode& task : kept) settings.add_task() = std::move(task);
    save_or_fail(settings);
    std::printf(backup::tr("removed %s (its stored versions stay in the repository)\n"),
                path.c_str());
    tell_who_takes_it();
    return 0;
}

}  // namespace

int run_tasks(Args& args) {
    const bool json = args.take_flag("--json");
    // --json is taken before the action. --every and the exclusion options are read only for add
    // and set, so giving them to list or remove leaves them for finish to reject.
    const std::string action = args.take("an action (add, set, list or remove)");
    if (action != "list" && action != "add" && action != "set" && action != "remove")
        throw UsageError("unknown tasks action '" + action + "'");
    Change change;
    if (action == "add" || action == "set") {
        change.every = args.take_option("--every");
        change.exclusions = take_exclusions(args);
    }
    // Every action except list needs a PATH, which is made absolute before it is compared with the
    // stored task paths.
    if (action != "list") change.path = absolute_path(args.take("PATH"));
    args.finish();
    // A change made by a running agent meanwhile is read, and this one made again over it.
    constexpr int kAttempts = 5;
    // Each attempt reads the task file afresh and applies the change again. A save that finds the
    // file changed retries up to 5 attempts in all, and the fifth gives up. list never saves, so
    // it never retries.
    for (int attempt = 1;; ++attempt) {
        backup::TaskSettings settings;
        // A damaged task file stops every action, list included, before anything is read or
        // written.
        if (settings.damaged()) throw Failure(settings.damage().describe());
        try {
            if (action == "list") return list_tasks(settings, json);
            if (action == "remove") return remove_task(settings, change.path);
            return add_or_set(settings, change, action == "set");
        } catch (const ChangedMeanwhile&) {
            if (attempt == kAttempts)
                throw Failure(settings.path() +
                              " kept changing while this command changed it; try again");
        }
    }
}

}  // namespace cli
