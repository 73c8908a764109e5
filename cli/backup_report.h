// What `backup` tells its user once the run is over: everything left out or
// stored with a warning, by path and reason, then a summary (files, bytes
// read and unchanged, left out, time), as text or as one JSON object.
#pragma once

#include <string>

#include "src/task/backup_task.h"

namespace cli {

// Lists the omissions on stderr (after the progress line is gone).
void print_omissions(const backup::BackupTask::Summary& summary);

// The closing summary on stdout: a few lines of text, or one JSON object.
void print_backup_summary(const backup::BackupTask& task, double seconds, bool json);

}  // namespace cli
