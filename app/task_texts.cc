/*
 * Turns the numbers a task reports into row texts: a translated state word, a schedule phrase
 * chosen from the interval's kind and length, and a local time. Every word goes through
 * QCoreApplication::translate under the "TaskList" context.
 */
#include "app/task_texts.h"

#include <QCoreApplication>

#include "app/core_text.h"
#include "src/base/local_time.h"
#include "src/task/task.h"

namespace app {

QString state_text(int32_t state) {
    switch (state) {
        case backup::Task::Idle:
            return QCoreApplication::translate("TaskList", "Stopped");
        case backup::Task::Scheduled:
            return QCoreApplication::translate("TaskList", "Waiting");
        // Pending and Running share one text, so the list shows no difference between a task
        // waiting to start and one that runs.
        case backup::Task::Pending:
        case backup::Task::Running:
            return QCoreApplication::translate("TaskList", "Backing up");
        case backup::Task::Stopping:
            return QCoreApplication::translate("TaskList", "Stopping");
    }
    // A state outside these cases gives an empty cell.
    return {};
}

QString schedule_text(uint32_t interval_kind, uint32_t seconds) {
    if (interval_kind != backup::Task::Interval::fixed)
        return QCoreApplication::translate("TaskList", "Manual");
    // Only exact lengths get a name: 2678400 is 31 days, so a fixed interval of 2592000 seconds
    // prints "Every 2592000 seconds".
    switch (seconds) {
        case 60:
            return QCoreApplication::translate("TaskList", "Every minute");
        case 3600:
            return QCoreApplication::translate("TaskList", "Every hour");
        case 86400:
            return QCoreApplication::translate("TaskList", "Every day");
        case 604800:
            return QCoreApplication::translate("TaskList", "Every week");
        case 2678400:
            return QCoreApplication::translate("TaskList", "Every month");
    }
    return QCoreApplication::translate("TaskList", "Every %1 seconds").arg(seconds);
}

QString time_text(int64_t ticks) {
    return app::qt_text(backup::local_time_text(ticks));
}

}  // namespace app
