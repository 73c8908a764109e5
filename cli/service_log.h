// The service's log on standard output: one time-stamped line per event of
// the service and per state change of each task it runs.
#pragma once

#include <string>

#include "src/task/task_events.h"

namespace cli {

// "2016-03-01 18:30:00 TEXT" on stdout, flushed at once.
void log_line(const std::string& text);

class ServiceLog : public backup::TaskListener {
  public:
    void on_state(backup::Task& task, const backup::TaskSnapshot& snapshot) override;
};

}  // namespace cli
