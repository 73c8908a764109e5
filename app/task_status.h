// What the task list shows of one task: a copy taken when the task reported,
// so that the window never reads a task that may be changing on another thread.
#pragma once

#include <QString>
#include <cstdint>

namespace app {

struct TaskStatus {
    int32_t state = 0;           // backup::Task::State
    uint32_t interval_kind = 0;  // backup::Task::Interval::Kind
    uint32_t interval_seconds = 0;
    int64_t last_time = 0;  // 100 ns ticks since 1970; 0 = never
    int64_t next_time = 0;
    // A backup task's stored record after a run ("%F %T", its start); empty
    // when the run stored nothing or the task is not a backup.
    QString last_backup;
    QString name;
    int32_t result = 0;  // the last run's Status
    QString failure;     // why the last run failed, when it said so
};

}  // namespace app
