// The clock seam: a ManualClock's sleepers and timed waiters wake when the
// time they wait for is reached and not before; the system clock's waits
// end on their condition or deadline.
#include "src/platform/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace backup {
namespace {

using namespace std::chrono_literals;

TEST(ManualClock, SleepersWakeInTheOrderOfTheirDeadlines) {
    ManualClock clock;
    std::atomic<int> woke{0};
    std::thread soon([&] {
        clock.sleep_for(1s);
        woke |= 1;
    });
    std::thread late([&] {
        clock.sleep_for(5s);
        woke |= 2;
    });
    ASSERT_TRUE(clock.await_waiting(2));
    clock.advance(999ms);
    EXPECT_EQ(woke.load(), 0);
    clock.advance(1ms);
    soon.join();
    EXPECT_EQ(woke.load(), 1);
    EXPECT_EQ(clock.waiting(), 1u);
    clock.advance(1h);
    late.join();
    EXPECT_EQ(woke.load(), 3);
    EXPECT_EQ(clock.waiting(), 0u);
}

TEST(ManualClock, TimedWaitEndsOnItsConditionOrOnTheAdvanceThatReachesItsDeadline) {
    ManualClock clock;
    std::mutex mutex;
    std::condition_variable changed;
    bool ready = false;

    // The condition comes true before the deadline: no advance needed.
    bool met = false;
    std::thread waiter([&] {
        std::unique_lock<std::mutex> lock(mutex);
        met = clock.wait_for(lock, changed, 10s, [&] { return ready; });
    });
    ASSERT_TRUE(clock.await_waiting(1));
    {
        std::lock_guard<std::mutex> lock(mutex);
        ready = true;
    }
    changed.notify_all();
    waiter.join();
    EXPECT_TRUE(met);
    EXPECT_EQ(clock.steady_now(), Clock::SteadyTime{});

    // It never does: the wait ends when the clock passes the deadline.
    ready = false;
    met = true;
    std::thread timed_out([&] {
        std::unique_lock<std::mutex> lock(mutex);
        met = clock.wait_for(lock, changed, 10s, [&] { return ready; });
    });
    ASSERT_TRUE(clock.await_waiting(1));
    clock.advance(9s);
    EXPECT_EQ(clock.waiting(), 1u) << "woke before its deadline";
    clock.advance(1s);
    timed_out.join();
    EXPECT_FALSE(met);
}

TEST(ManualClock, WallClockMovesWithAdvanceAndAloneWhenSet) {
    const Clock::WallTime start(std::chrono::seconds(1700000000));
    ManualClock clock(start);
    clock.advance(90s);
    EXPECT_EQ(clock.wall_now(), start + 90s);
    EXPECT_EQ(clock.steady_now(), Clock::SteadyTime(90s));
    clock.set_wall(start - 1h);  // the user set the machine's time back
    EXPECT_EQ(clock.wall_now(), start - 1h);
    EXPECT_EQ(clock.steady_now(), Clock::SteadyTime(90s));
}

TEST(ManualClock, AwaitingWaitersGivesUpAfterItsLimit) {
    ManualClock clock;
    EXPECT_FALSE(clock.await_waiting(1, 1ms));
}

TEST(SystemClock, TimedWaitEndsOnItsConditionOrPastItsDeadline) {
    Clock& clock = system_clock();
    std::mutex mutex;
    std::condition_variable changed;
    std::unique_lock<std::mutex> lock(mutex);
    EXPECT_TRUE(clock.wait_for(lock, changed, 1h, [] { return true; }));
    const Clock::SteadyTime before = clock.steady_now();
    EXPECT_FALSE(clock.wait_until(lock, changed, before - 1s, [] { return false; }));
    EXPECT_FALSE(clock.wait_for(lock, changed, 1ms, [] { return false; }));
    EXPECT_GE(clock.steady_now(), before + 1ms);
}

}  // namespace
}  // namespace backup
