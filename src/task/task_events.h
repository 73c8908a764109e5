// What a task tells the fronts that follow it: typed snapshots of its state
// and progress, delivered to any number of listeners. A main window, a tray
// icon, a progress dialog, a terminal line and a service log may all follow
// one task at once; each holds a Subscription and stops hearing when it
// drops it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "rtl/tstring.h"

namespace backup {

class Task;

// Why a snapshot was sent.
enum class TaskEvent : uint8_t {
    totals,    // the totals grew, or the counting phase ended
    progress,  // work was done, a note was made, or a later phase ended
    state,     // the task changed state
};

// The task as it was when the event was sent, so that a listener needs not
// read the task itself. A Stopping state comes while the run goes on: its
// snapshot carries the state, times and name only (figures and result are
// zero); the Idle or Scheduled one that ends the run carries them all.
struct TaskSnapshot {
    TaskEvent event = TaskEvent::state;
    int32_t state = 0;    // Task::State
    int32_t phase = 0;    // Task::Phase; for a phase end, the phase that ended
    int32_t result = 0;   // the last run's Status: 0, an error code, or stopped
    std::string failure;  // why the last run failed, when the error said so
    uint64_t total_count = 0, total_bytes = 0;
    uint64_t done_count = 0, done_bytes = 0;
    int64_t last_time = 0, next_time = 0;  // 100 ns ticks since 1970; 0 = none
    std::string name;
    std::string text;  // the item in work, or the note the task made
};

class TaskListener {
  public:
    virtual ~TaskListener() = default;

    // Totals and progress, on the task's worker thread. Synchronous: the run
    // waits until every listener has returned.
    virtual void on_progress(Task& /*task*/, const TaskSnapshot& /*snapshot*/) {}

    // A new state (Idle, Scheduled, Running or Stopping), on the scheduler
    // thread. Must return promptly and must not destroy the task; a front
    // that needs more hands the snapshot to its own thread.
    virtual void on_state(Task& /*task*/, const TaskSnapshot& /*snapshot*/) {}
};

// The listeners of one task.
class TaskEvents {
    struct Entry;
    struct Hub;

  public:
    // Holds one listener on the list; dropping it (destruction, reset or
    // move-assignment) takes the listener off and waits until no delivery
    // to it is under way on another thread. May be dropped from inside the
    // listener's own callback, and after the task is gone.
    class Subscription {
      public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept = default;
        Subscription& operator=(Subscription&& other) noexcept;
        ~Subscription() { reset(); }

        void reset();
        explicit operator bool() const { return entry_ != nullptr; }

      private:
        friend class TaskEvents;
        Subscription(std::weak_ptr<Hub> hub, std::shared_ptr<Entry> entry)
            : hub_(std::move(hub)), entry_(std::move(entry)) {}

        std::weak_ptr<Hub> hub_;
        std::shared_ptr<Entry> entry_;
    };

    TaskEvents();
    ~TaskEvents();
    TaskEvents(const TaskEvents&) = delete;
    TaskEvents& operator=(const TaskEvents&) = delete;

    // Listeners hear events in the order they subscribed.
    [[nodiscard]] Subscription subscribe(TaskListener& listener);
    bool empty() const;

    void deliver(Task& task, const TaskSnapshot& snapshot);

  private:
    std::shared_ptr<Hub> hub_;
};

}  // namespace backup
