// Time as the program sees it: the wall clock (schedules, records), the
// steady clock (timeouts, retries, polls), sleeping and waiting on a
// condition with a deadline. Code that waits or reads time is handed a
// Clock, so tests drive time with a ManualClock instead of sleeping.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <set>

namespace backup {

class Clock {
  public:
    using WallTime = std::chrono::system_clock::time_point;
    using SteadyTime = std::chrono::steady_clock::time_point;
    using Duration = std::chrono::steady_clock::duration;

    virtual ~Clock() = default;

    virtual WallTime wall_now() const = 0;
    virtual SteadyTime steady_now() const = 0;
    virtual void sleep_until(SteadyTime deadline) = 0;
    void sleep_for(Duration span) { sleep_until(steady_now() + span); }

    // Waits on `changed` (whose mutex `lock` holds) until `ready` says yes
    // or the deadline passes; returns what `ready` says last. The notifier
    // must change the condition under the same mutex.
    virtual bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                            SteadyTime deadline, const std::function<bool()>& ready) = 0;
    bool wait_for(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                  Duration span, const std::function<bool()>& ready) {
        return wait_until(lock, changed, steady_now() + span, ready);
    }
};

// The machine's clocks.
class SystemClock final : public Clock {
  public:
    WallTime wall_now() const override;
    SteadyTime steady_now() const override;
    void sleep_until(SteadyTime deadline) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    SteadyTime deadline, const std::function<bool()>& ready) override;
};

// The one SystemClock, the default where nothing else is handed in. It has
// no state, so sharing it shares nothing.
Clock& system_clock();

// Time that moves only when advance() or set_wall() says so. Sleepers and
// timed waiters whose deadline the advance reaches wake; a waiter whose
// condition comes true wakes at once, as with the system clock.
class ManualClock final : public Clock {
  public:
    // Starts at the given wall time; the steady clock starts at its epoch.
    explicit ManualClock(WallTime wall = WallTime(std::chrono::seconds(1700000000)));

    WallTime wall_now() const override;
    SteadyTime steady_now() const override;
    void sleep_until(SteadyTime deadline) override;
    bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& changed,
                    SteadyTime deadline, const std::function<bool()>& ready) override;

    // Moves both clocks forward and wakes whoever the new time concerns.
    void advance(Duration span);
    // Sets the wall clock alone (a user changing the machine's time).
    void set_wall(WallTime wall);

    // How many threads sleep or wait on a deadline now.
    size_t waiting() const;
    // Blocks until at least `count` threads sleep or wait on a deadline
    // (the test's way to know that the code reached its wait before it
    // advances the clock); false when that took longer than `limit` of real
    // time.
    bool await_waiting(size_t count,
                       std::chrono::milliseconds limit = std::chrono::minutes(2)) const;

  private:
    void enter(std::condition_variable* waiter);
    void leave(std::condition_variable* waiter);
    void wake_all_locked();

    mutable std::mutex mutex_;
    mutable std::condition_variable moved_;  // the time moved or a waiter came or went
    WallTime wall_;
    SteadyTime steady_{};
    size_t waiting_ = 0;
    std::multiset<std::condition_variable*> waiters_;  // the callers' conditions
};

}  // namespace backup
