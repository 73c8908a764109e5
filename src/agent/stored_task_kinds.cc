/*
 * Builds the agent's kinds table, with one kind whose factory makes a BackupTask from its stored
 * XML element.
 */
#include "src/agent/stored_task_kinds.h"

#include "src/task/backup_task.h"

namespace backup {

TaskKinds stored_task_kinds() {
    TaskKinds kinds;
    kinds.add(kBackupTaskKind,
              [](const XmlNode& stored) { return std::make_unique<BackupTask>(stored); });
    return kinds;
}

}  // namespace backup
