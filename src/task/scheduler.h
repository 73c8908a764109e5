// The scheduler thread: one event loop on which every task state change and
// every task timer runs. The front starts it (by constructing a Scheduler)
// before it starts tasks, and stops it (by destroying it) after stop_all().
#pragma once

#include <memory>
#include <thread>

namespace boost::asio {
class io_context;
}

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
    struct KeepAlive;  // the loop's work guard, kept out of this widely included header
    std::unique_ptr<KeepAlive> keep_alive;
    std::thread thread;
};

}  // namespace backup
