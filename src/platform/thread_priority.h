// Worker threads run at the lowest priority a normal thread gets, so that a
// backup never makes the desktop sluggish.
#pragma once

namespace backup {

// Nice 19 and the lowest best-effort I/O priority, for the calling thread
// only. Failures are ignored.
void lower_current_thread_priority() noexcept;

}  // namespace backup
