// The scheduler thread: one event loop on which every task state change and
// every task timer runs. The front starts it (by constructing a Scheduler)
// before it starts tasks, and stops it (by destroying it) after stop_all().
// A scheduler of its own (Scheduler::Own) has its own loop and its own
// tasks, those attached to it (Task::attach): the agent owns one, so two
// agents in one process share nothing. Tasks not attached run on the shared
// scheduler, of which one runs at a time.
#pragma once

#include <memory>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace backup {

class TaskRegistry;

// The shared scheduler's loop, which unattached tasks post to and arm their
// timers on. Posts made while no shared Scheduler runs wait for the next one.
boost::asio::io_context& scheduler_context();

class Scheduler {
  public:
    // Starts the shared scheduler's thread; only one may exist at a time.
    Scheduler();
    struct Own {};
    // Starts a scheduler with a loop and a set of tasks of its own.
    explicit Scheduler(Own);
    // Stops the loop and joins the thread; handlers not yet run stay queued.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    boost::asio::io_context& context() { return *context_; }
    TaskRegistry& tasks() { return *tasks_; }
    // Stops every task on this scheduler and returns when all are Idle and
    // the stops posted have run.
    void stop_all();

    // Whether the shared scheduler runs.
    static bool running();

  private:
    void start_thread();

    bool shared_;
    std::unique_ptr<boost::asio::io_context> own_context_;
    std::unique_ptr<TaskRegistry> own_tasks_;
    boost::asio::io_context* context_;
    TaskRegistry* tasks_;
    struct KeepAlive;  // the loop's work guard, kept out of this widely included header
    std::unique_ptr<KeepAlive> keep_alive;
    std::thread thread;
};

// Stops every task of `tasks` and returns when all are Idle; then, with a
// running `loop`, lets the stops just posted there run.
void stop_tasks(TaskRegistry& tasks, boost::asio::io_context* loop);

}  // namespace backup
