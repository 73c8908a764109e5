// The task kinds an agent loads from the settings files, under the names
// they are stored by: what a front passes to the agent unless it brings a
// table of its own.
#pragma once

#include "src/task/task_kinds.h"

namespace backup {

// The kind of task.xml's "task" elements: a backup task.
inline constexpr char kBackupTaskKind[] = "task";

TaskKinds stored_task_kinds();

}  // namespace backup
