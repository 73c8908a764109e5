// What the desktop tells about backup runs outside the main window: a
// notification when a run has finished or failed (naming the source and
// what went wrong), and the tray tooltip's line for a running backup with
// its bytes per second and the time left.
#pragma once

#include <QElapsedTimer>
#include <QString>
#include <map>
#include <optional>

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

// Follows the runs of the listed tasks: which ones run, how far they got,
// and which runs just ended.
class RunWatch {
  public:
    // A state change; returns the notice when this change ended a run.
    std::optional<RunNotice> on_state(quint64 task, const TaskStatus& status);
    void on_bytes(quint64 task, uint64_t done_bytes, uint64_t total_bytes);
    // One line per running task: its name and speed_text.
    QString running_lines() const;

  private:
    struct Run {
        QString name;
        QElapsedTimer clock;
        uint64_t done_bytes = 0, total_bytes = 0;
    };
    std::map<quint64, Run> runs_;
};

}  // namespace app
