#include "src/task/task_runner.h"

#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "src/task/scheduler.h"

namespace backup {
namespace {

class WaitingWindow : public TaskWindow {
  public:
    explicit WaitingWindow(TaskWindow* inner) : inner(inner) {}

    void send(uint32_t message, Task& task, const rtl::WString& text) override {
        if (inner != nullptr) inner->send(message, task, text);
    }

    // Notifies under the mutex: the waiter destroys this window once it
    // sees the end.
    void post(uint32_t message, Task& task, int32_t state) override {
        if (inner != nullptr) inner->post(message, task, state);
        std::lock_guard<std::mutex> lock(mutex);
        if (state == Task::Running) began = true;
        if (began && (state == Task::Idle || state == Task::Scheduled)) ended = true;
        changed.notify_all();
    }

    void wait() {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [this] { return ended; });
    }

  private:
    TaskWindow* inner;
    std::mutex mutex;
    std::condition_variable changed;
    bool began = false;
    bool ended = false;
};

}  // namespace

int32_t run_and_wait(Task& task, TaskWindow* window) {
    if (!Scheduler::running()) throw std::logic_error("the scheduler is not running");
    if (task.state.load() != Task::Idle) throw std::logic_error("the task is not idle");
    WaitingWindow waiting(window);
    task.notify_window = &waiting;
    task.start();
    waiting.wait();
    task.notify_window = window;
    return task.result;
}

}  // namespace backup
