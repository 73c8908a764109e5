// The scheduler thread: one event loop on which every task state change and
// every task timer runs. The front starts it (by constructing a Scheduler)
// before it starts tasks, and stops it (by destroying it) after stop_all().
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>
#include <thread>

namespace backup {

// The loop tasks post to and arm their timers on. Posts made while no
// Scheduler runs wait for the next one.
boost::asio::io_context& scheduler_context();

class Scheduler {
  public:
    // Starts the scheduler thread; only one Scheduler may exist at a time.
    Scheduler();
    // Stops the loop and joins the thread; handlers not yet run stay queued.
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    static bool running();

  private:
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
        keep_alive;
    std::thread thread;
};

}  // namespace backup
