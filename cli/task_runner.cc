/*
 * Runs a single task in the foreground of the command line. run_to_end first sets up StopSignals,
 * which blocks SIGINT and SIGTERM for this thread and later threads and hands them to its own
 * thread, which asks the task to stop. It then subscribes a TerminalLine that redraws progress and
 * runs the task on the calling thread. describe_counters and clock_text build the default progress
 * text from the snapshot's counters and the time elapsed since the line was created.
 */
#include "cli/task_runner.h"

#include <chrono>
#include <cstdio>

#include "cli/progress_line.h"

namespace cli {
namespace {

// Works in whole seconds and drops fractions: 125.9 gives 2:05 and 3725 gives 1:02:05.
std::string clock_text(double seconds) {
    const auto s = static_cast<long>(seconds);
    char buf[32];
    if (s >= 3600)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", s / 60, s % 60);
    return buf;
}

// Draws the task's progress on the terminal.
class TerminalLine : public backup::TaskListener {
  public:
    explicit TerminalLine(Describe describe) : describe_(std::move(describe)) {}
    ~TerminalLine() override { line_.finish(); }

    void on_progress(backup::Task&, const backup::TaskSnapshot& snapshot) override {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        // Without a custom describe, the line shows the counters and the elapsed time. Any text in
        // the snapshot is appended after two spaces.
        std::string line = describe_ ? describe_(snapshot) : describe_counters(snapshot, seconds);
        if (!snapshot.text.empty()) line += "  " + snapshot.text;
        line_.show(line);
    }

  private:
    Describe describe_;
    const std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
    ProgressLine line_;
};

}  // namespace

// The mask is set on the calling thread, and threads created afterwards, the waiter included,
// inherit it. The signals therefore stay pending until sigwait takes them, instead of running
// their default action. SIGUSR2 is in the set only so that the destructor can wake the waiter.
StopSignals::StopSignals(std::function<void(int)> on_signal) : on_signal_(std::move(on_signal)) {
    sigemptyset(&set_);
    sigaddset(&set_, SIGINT);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGUSR2);  // our own wake-up at destruction
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    waiter_ = std::thread([this] {
        while (true) {
            int sig = 0;
            // A failed sigwait simply waits again. Each SIGINT or SIGTERM calls on_signal_ on the
            // waiter thread, not on the thread that runs the task.
            if (sigwait(&set_, &sig) != 0) continue;
            if (sig == SIGUSR2) return;
            on_signal_(sig);
        }
    });
}

StopSignals::~StopSignals() {
    // The wake-up signal goes to the waiter thread itself. The join then waits for that thread to
    // return, so on_signal_ is never running once destruction has finished.
    pthread_kill(waiter_.native_handle(), SIGUSR2);
    waiter_.join();
}

std::string describe_counters(const backup::TaskSnapshot& task, double seconds) {
    std::string line = std::to_string(task.done_count) + "/" + std::to_string(task.total_count) +
                       " items, " + size_text(task.done_bytes) + "/" + size_text(task.total_bytes);
    // The rate appears only after half a second and some bytes, which avoids wild early figures
    // and a division by zero. Example: 1.2 MB done in 0.6 s is 2 MB/s, so 6.8 MB still to go takes
    // 3.4 s, shown as "0:03 left".
    if (seconds > 0.5 && task.done_bytes > 0) {
        const double rate = static_cast<double>(task.done_bytes) / seconds;
        line += ", " + size_text(static_cast<uint64_t>(rate)) + "/s";
        if (task.total_bytes > task.done_bytes)
            line += ", " +
                    clock_text(static_cast<double>(task.total_bytes - task.done_bytes) / rate) +
                    " left";
    }
    return line;
}

backup::Status run_to_end(backup::Task& task, Describe describe) {
    // Constructed before the task runs, so any thread the task starts inherits the blocked
    // signals. The lambda runs on the waiter thread and holds the task by reference. That
    // reference stays valid because signals is destroyed before this function returns.
    StopSignals signals([&](int) {
        std::fputs("\nstopping at the next item ...\n", stderr);
        task.request_stop();
    });
    TerminalLine line(std::move(describe));
    // Locals are destroyed in reverse order, so this subscription goes before the TerminalLine it
    // was made with, and both go before StopSignals stops its thread.
    const backup::TaskEvents::Subscription followed = task.subscribe(line);
    // In the foreground the user waits for it: it runs on this thread at the
    // priority the command started with (--low-priority lowers that).
    task.priority = backup::Task::Priority::inherited;
    return task.run_here();
}

}  // namespace cli
