// Runs one task to its end from the command line: on the calling thread, a
// progress line on the terminal, and Ctrl-C (or SIGTERM) asking the task to
// stop at its next item.
#pragma once

#include <signal.h>

#include <functional>
#include <thread>

#include "src/task/task.h"

namespace cli {

// Blocks SIGINT and SIGTERM in every thread started after it and hands them
// to `on_signal` on a thread of its own. Construct it before other threads.
class StopSignals {
  public:
    explicit StopSignals(std::function<void(int)> on_signal);
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    sigset_t set_{};
    std::function<void(int)> on_signal_;
    std::thread waiter_;
};

// Turns a task's progress into the progress line's text.
using Describe = std::function<std::string(const backup::TaskSnapshot&)>;

// Runs `task` once on this thread and returns its result.
// The progress line shows `describe` (by default describe_counters) of each
// progress event.
backup::Status run_to_end(backup::Task& task, Describe describe = nullptr);

// "3/10 items, 1.20M/8.00M, 2.00M/s, 0:03 left" for a task's counters.
std::string describe_counters(const backup::TaskSnapshot& task, double seconds);

}  // namespace cli
