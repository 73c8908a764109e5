// What the desktop tells about backup runs outside the main window: a
// notification when a run has finished or failed (naming the source and
// what went wrong), and the tray tooltip's line for a running backup with
// its bytes per second and the time left.
#pragma once

#include <QString>
#include <functional>
#include <map>
#include <optional>

#include "app/progress_figures.h"
#include "app/task_status.h"

namespace app {

struct RunNotice {
    QString title;
    QString text;
    bool failed = false;
};

// The notice for a run that ended as `status` says (the state it settled
// in, its result and failure); none for a run the user stopped.
std::optional<RunNotice> run_notice(const TaskStatus& status);

// "12.3M/s, 2 min left": the speed over the run so far and the time the
// rest takes at that speed; empty before anything was read.
QString speed_text(uint64_t done_bytes, uint64_t total_bytes, double seconds);
// The same for a measured rate and the bytes still to read; empty for no rate.
QString rate_text(double bytes_per_second, uint64_t bytes_left);

// Follows the runs of the listed tasks: which ones run, how far they got,
// and which runs just ended.
class RunWatch {
  public:
    // Milliseconds of a monotonic clock; the steady clock unless a test sets another.
    using Clock = std::function<int64_t()>;
    explicit RunWatch(Clock now_ms = steady_milliseconds);
    static int64_t steady_milliseconds();

    // A state change; returns the notice when this change ended a run.
    std::optional<RunNotice> on_state(quint64 task, const TaskStatus& status);
    void on_bytes(quint64 task, uint64_t done_bytes, uint64_t total_bytes);
    // One line per running task: its name, and its rate_text once the rate is steady.
    QString running_lines() const;

  private:
    struct Run {
        QString name;
        RateEstimate rate;
        uint64_t done_bytes = 0, total_bytes = 0;
    };
    Clock now_ms_;
    std::map<quint64, Run> runs_;
};

}  // namespace app
