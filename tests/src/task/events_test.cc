// Task events: snapshots to any number of listeners, and subscriptions that
// can be dropped at any time without a late call into a gone listener.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>

#include "src/task/task.h"
#include "src/task/task_events.h"
#include "tests/src/blocked_thread.h"
#include "tests/src/task/recording_listener.h"

namespace backup {
namespace {

// A task whose run does nothing, so a test produces every event by hand through the task's own
// calls.
class Quiet : public Task {
  public:
    Quiet() : Task("quiet", Interval{}) {}
    void run() override {}
};

// Keeps every snapshot it hears, in order, under a tag.
struct Collector : TaskListener {
    // Holds a reference to a vector owned by the test, so that vector must outlive the collector.
    Collector(std::vector<std::pair<char, TaskSnapshot>>& heard, char tag)
        : heard(heard), tag(tag) {}
    void on_progress(Task&, const TaskSnapshot& s) override { heard.emplace_back(tag, s); }
    void on_state(Task&, const TaskSnapshot& s) override { heard.emplace_back(tag, s); }
    std::vector<std::pair<char, TaskSnapshot>>& heard;
    char tag;
};

// Each of the three listeners appends to the same vector under its own tag, so the vector records
// the order across listeners. add_total sends one totals event to a, b and c ("abc"). After b's
// subscription is dropped, the note reaches only a and c ("ac"). That gives "abcac", five entries
// in all.
TEST(TaskEvents, EveryListenerHearsEachSnapshotInSubscriptionOrder) {
    Quiet task;
    std::vector<std::pair<char, TaskSnapshot>> heard;
    Collector a(heard, 'a'), b(heard, 'b'), c(heard, 'c');
    // Each subscription lives as long as its handle does. sa and sc are kept to the end of the
    // test, while sb is reset partway through.
    const auto sa = task.subscribe(a);
    auto sb = task.subscribe(b);
    const auto sc = task.subscribe(c);
    task.current_text = "/data/x";
    task.progress_due = 1;
    task.add_total(3, 300);
    // Dropping b between the two events leaves b out of the note alone. It still heard the totals.
    sb.reset();
    task.notify("note", true);

    ASSERT_EQ(heard.size(), 5u);
    const std::string order{heard[0].first, heard[1].first, heard[2].first, heard[3].first,
                            heard[4].first};
    EXPECT_EQ(order, "abcac");
    // a's copy of the totals snapshot carries the counts given to add_total, the name given to the
    // Task constructor, and current_text as it was set beforehand.
    const TaskSnapshot& totals = heard[0].second;
    EXPECT_EQ(totals.event, TaskEvent::totals);
    EXPECT_EQ(totals.total_count, 3u);
    EXPECT_EQ(totals.total_bytes, 300u);
    EXPECT_EQ(totals.name, "quiet");
    EXPECT_EQ(totals.text, "/data/x");
    // notify produces a progress event whose text is the note, not current_text.
    EXPECT_EQ(heard[3].second.event, TaskEvent::progress);
    EXPECT_EQ(heard[3].second.text, "note");
}

// The dropper resets its own subscription inside its first callback, so the second notify must
// skip it (one call), while the other listener hears both notes. kept is then reset after its task
// is gone.
TEST(TaskEvents, ASubscriptionMayOutliveItsTaskAndBeDroppedInItsOwnCallback) {
    test::RecordingListener outliving;
    // Declared outside the block so that this handle outlives the task it came from.
    TaskEvents::Subscription kept;
    {
        Quiet task;
        kept = task.subscribe(outliving);
        struct DropsItself : TaskListener {
            TaskEvents::Subscription self;
            int calls = 0;
            void on_progress(Task&, const TaskSnapshot&) override {
                ++calls;
                self.reset();
            }
        } dropper;
        dropper.self = task.subscribe(dropper);
        task.notify("one", true);
        task.notify("two", true);
        EXPECT_EQ(dropper.calls, 1);
        EXPECT_FALSE(dropper.self);
    }
    EXPECT_EQ(outliving.sent_messages().size(), 2u);
    // The reset must not reach into the destroyed task. Afterwards the handle tests false.
    kept.reset();  // the task is gone
    EXPECT_FALSE(kept);
}

// The thrower is subscribed first. notify must swallow its exception and still deliver the note to
// the listener after it.
TEST(TaskEvents, AThrowingListenerKeepsNeitherTheTaskNorTheOthersFromGoingOn) {
    Quiet task;
    struct Throws : TaskListener {
        void on_progress(Task&, const TaskSnapshot&) override { throw std::runtime_error("x"); }
    } throws;
    test::RecordingListener after;
    const auto first = task.subscribe(throws);
    const auto second = task.subscribe(after);
    EXPECT_NO_THROW(task.notify("one", true));
    EXPECT_EQ(after.sent_messages().size(), 1u);
}

// A front drops its subscription (its window closes) while the worker is
// inside its callback: the drop waits, so the listener may be destroyed
// right after it.
TEST(TaskEvents, DroppingWaitsForADeliveryUnderWayOnAnotherThread) {
    // The worker is held inside the callback. The front thread's reset must stay blocked, with
    // dropped still false, until the callback is released. Only then may dropped turn true.
    Quiet task;
    struct Blocking : TaskListener {
        std::atomic<bool> entered{false}, release{false};
        void on_progress(Task&, const TaskSnapshot&) override {
            entered = true;
            while (!release) std::this_thread::yield();
        }
    } listener;
    TaskEvents::Subscription subscription = task.subscribe(listener);
    // notify runs on the worker and spins in the callback until release is set.
    std::thread worker([&] { task.notify("busy", true); });
    while (!listener.entered) std::this_thread::yield();
    std::atomic<bool> dropped{false};
    test::ThreadId front_id;
    std::thread front([&] {
        // Records the front thread's id, which wait_until_waiting is given, so that the main
        // thread can watch this thread while it sits in reset.
        front_id.publish();
        subscription.reset();
        dropped = true;
    });
    EXPECT_TRUE(test::wait_until_waiting(front_id.get(), [&] { return dropped.load(); }))
        << "dropped while the listener was still being called";
    EXPECT_FALSE(dropped);
    // Ending the callback lets notify return and lets the blocked reset finish. The joins that
    // follow make the last check see its result.
    listener.release = true;
    worker.join();
    front.join();
    EXPECT_TRUE(dropped);
}

}  // namespace
}  // namespace backup
