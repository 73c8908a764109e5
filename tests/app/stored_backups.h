// Backups made for a test: a scheduler for the tasks, and backups of real
// folders whose catalogue records are given the times a test needs.
#pragma once

#include <string>

#include "src/content/backup_info.h"
#include "src/task/scheduler.h"

namespace app_test {

class StoredBackups {
  public:
    // Backs `path` up with `note` into the default repository and gives the
    // new record the time text `time` ("%Y-%m-%d %H:%M:%S"); the record.
    backup::BackupInfo back_up(const std::string& path, const std::string& note,
                               const std::string& time);

  private:
    backup::Scheduler scheduler_;
};

// Local time text of `seconds_ago` before now.
std::string time_ago(long seconds_ago);
std::string read_file(const std::string& path);
void write_file(const std::string& path, const std::string& bytes);

}  // namespace app_test
