// Worker threads run at the lowest priority a normal thread gets, so that a
// backup never makes the desktop sluggish.
#pragma once

namespace backup {

// Nice 19 and the lowest best-effort I/O priority, for the calling thread
// only. Failures are ignored.
void lower_current_thread_priority() noexcept;

// A thread's nice value and I/O priority, so that helpers a worker starts
// run exactly as low as the worker itself.
struct ThreadPriority {
    int nice = 0;
    int io = -1;  // as ioprio_get gives it; negative when unknown
};
ThreadPriority current_thread_priority() noexcept;
void apply_thread_priority(const ThreadPriority& priority) noexcept;

}  // namespace backup
