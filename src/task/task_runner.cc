/*
 * Runs one task to its end for a caller that blocks. run_and_wait refuses unless the task has a
 * scheduler or one is running and the task is Idle, subscribes the caller's listener and then a
 * local EndOfRun, starts the task, and sleeps on EndOfRun until a Running state has been followed
 * by Idle or Scheduled, then returns the run status.
 */
#include "src/task/task_runner.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "src/task/scheduler.h"

namespace backup {
namespace {

// Sees the run begin and end.
class EndOfRun : public TaskListener {
  public:
    void on_state(Task&, const TaskSnapshot& snapshot) override {
        std::lock_guard<std::mutex> lock(mutex);
        // Only a state seen after Running ends the wait, so an Idle or Scheduled snapshot heard
        // before the run began does not release it.
        if (snapshot.state == Task::Running) began = true;
        if (began && (snapshot.state == Task::Idle || snapshot.state == Task::Scheduled))
            ended = true;
        changed.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return ended; });
    }

  private:
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false;
    bool ended = false;
};

}  // namespace

Status run_and_wait(Task& task, TaskListener* listener) {
    if (task.scheduler() == nullptr && !Scheduler::running())
        throw std::logic_error("the scheduler is not running");
    if (task.state.load() != Task::Idle) throw std::logic_error("the task is not idle");
    // The caller's listener first: it has heard the end when the wait is over.
    TaskEvents::Subscription followed;
    if (listener != nullptr) followed = task.subscribe(*listener);
    EndOfRun end;
    const TaskEvents::Subscription waiting = task.subscribe(end);
    task.start();
    end.wait();
    return task.run_status();
}

}  // namespace backup
