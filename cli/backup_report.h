// What `backup` tells its user once the run is over: everything left out or
// stored with a warning, by path and reason, then one summary for all the
// sources of the run (each backup's id, files, bytes read and unchanged,
// left out, time), as text or as one JSON object.
#pragma once

#include <string>
#include <vector>

#include "src/task/backup_task.h"

namespace cli {

// "1 file, 2 folders, 0 links" in the reader's language.
std::string entry_counts(uint64_t files, uint64_t folders, uint64_t links);

// `n` through the singular or plural form ("%llu warning" / "%llu warnings").
std::string count_text(const char* singular, const char* plural, uint64_t n);

// Lists the omissions on stderr (after the progress line is gone), and with
// `list_excluded` the entries the exclusions left out.
void print_omissions(const backup::BackupTask::Summary& summary, bool list_excluded);

class BackupReport {
  public:
    void add(const std::string& source, const backup::BackupTask& task);
    bool empty() const { return backups_.empty(); }
    // The closing summary on stdout: a few lines of text, or one JSON object.
    void print(double seconds, bool json) const;

  private:
    struct Made {
        std::string source;
        backup::BackupTask::Outcome outcome;
    };
    std::vector<Made> backups_;
    backup::BackupTask::Summary total_;
};

}  // namespace cli
