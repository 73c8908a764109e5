// One run of a task from a front that waits for it (the command line, tests):
// start it, let a listener follow it, return when the run has ended.
#pragma once

#include <cstdint>

#include "src/task/task.h"

namespace backup {

// Starts `task` (which must be Idle and must run at once when started: a
// manual task, or a fixed one that never ran), lets `listener` (may be null)
// follow it for the run, and waits until the run has ended. Returns the
// task's result. Needs the scheduler running; throws std::logic_error
// otherwise.
Status run_and_wait(Task& task, TaskListener* listener);

}  // namespace backup
