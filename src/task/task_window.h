// Where a task reports: the window (or terminal, or test) that shows it.
#pragma once

#include <cstdint>

#include "rtl/tstring.h"

namespace backup {

class Task;

// Message numbers of the window protocol.
inline constexpr uint32_t kTotalsMessage = 0x8004;    // totals; end of phase 0
inline constexpr uint32_t kProgressMessage = 0x8005;  // done so far; end of phase 1
inline constexpr uint32_t kStateMessage = 0x8007;     // new state

class TaskWindow {
  public:
    virtual ~TaskWindow() = default;

    // 0x8004 and 0x8005, from the task's worker thread. Synchronous: the
    // worker waits until this returns, so the task's counters, phase,
    // result, times and name may be read here.
    virtual void send(uint32_t message, Task& task, const rtl::WString& text) = 0;

    // 0x8007 with the new state (0, 1, 3 or 4), from the scheduler thread.
    // Asynchronous: must return promptly and must not destroy the task.
    virtual void post(uint32_t message, Task& task, int32_t state) = 0;
};

}  // namespace backup
