/*
 * Writes the headless service's log to stdout, with each line prefixed by the local time and
 * flushed at once. ServiceLog is a task listener that turns each state change into one line naming
 * the task and its new state. When the task is not running and its result is neither ok nor
 * stopped, the line also gives the last run's failure.
 */
#include "cli/service_log.h"

#include <cstdio>

#include "src/base/local_time.h"
#include "src/base/status.h"
#include "src/base/status_text.h"
#include "src/base/translate.h"
#include "src/task/task.h"
#include "src/task/task_display_name.h"

namespace cli {
namespace {

const char* state_name(int32_t state) {
    switch (state) {
        case backup::Task::Idle:
            return "idle";
        case backup::Task::Scheduled:
            return "scheduled";
        case backup::Task::Pending:
            return "pending";
        case backup::Task::Running:
            return "running";
        case backup::Task::Stopping:
            return "stopping";
    }
    // Any state value not listed in the switch prints as "?" instead of failing.
    return "?";
}

}  // namespace

void log_line(const std::string& text) {
    const std::string stamp = backup::local_time_text(backup::now_ticks());
    std::printf("%s %s\n", stamp.c_str(), text.c_str());
    // Flushing each line makes it appear at once even when stdout is a pipe or a file, where
    // output would otherwise be held back in a buffer.
    std::fflush(stdout);
}

void ServiceLog::on_state(backup::Task&, const backup::TaskSnapshot& snapshot) {
    std::string line = std::string(backup::tr("task")) + " " +
                       backup::task_display_name(snapshot.name) + ": " +
                       backup::tr(state_name(snapshot.state));
    // Example: a scheduled task whose last run failed logs "task NAME: scheduled (last run failed:
    // TEXT (CODE))". TEXT is the snapshot's own failure text or, when that is empty, the generic
    // text for the status. A run stopped on request is not reported as a failure.
    if (snapshot.state != backup::Task::Running && snapshot.result != backup::ok &&
        snapshot.result != backup::stopped)
        line +=
            " (" + std::string(backup::tr("last run failed")) + ": " +
            (snapshot.failure.empty() ? backup::status_text(snapshot.result) : snapshot.failure) +
            " (" + std::to_string(snapshot.result) + "))";
    log_line(line);
}

}  // namespace cli
