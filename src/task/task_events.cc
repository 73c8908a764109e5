/*
 * Keeps a task's listeners as shared entries in a hub that each subscription holds only weakly, so
 * a subscription may outlive the task. deliver copies the entry list under the hub mutex and calls
 * each listener outside it, counting deliveries per entry; reset takes the entry off, clears its
 * listener and waits for that count to drain.
 */
#include "src/task/task_events.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <vector>

#include "src/platform/report.h"


namespace backup {

// One subscribed listener and the deliveries under way to it.
struct TaskEvents::Entry {
    std::mutex mutex;
    std::condition_variable idle;
    TaskListener* listener;
    // Deliveries under way inside this entry's callback, on any thread; reset waits on `idle`
    // until this count falls far enough.
    int active = 0;

    explicit Entry(TaskListener& listener) : listener(&listener) {}
};

struct TaskEvents::Hub {
    mutable std::mutex mutex;
    std::vector<std::shared_ptr<Entry>> entries;
};

namespace {

// The entry whose callback this thread is inside, so that a listener may
// drop its own subscription without waiting for itself.
thread_local const void* delivering_to = nullptr;

}  // namespace

TaskEvents::TaskEvents() : hub_(std::make_shared<Hub>()) {}

TaskEvents::~TaskEvents() = default;

TaskEvents::Subscription TaskEvents::subscribe(TaskListener& listener) {
    auto entry = std::make_shared<Entry>(listener);
    std::lock_guard<std::mutex> lock(hub_->mutex);
    hub_->entries.push_back(entry);
    return Subscription(hub_, std::move(entry));
}

bool TaskEvents::empty() const {
    std::lock_guard<std::mutex> lock(hub_->mutex);
    return hub_->entries.empty();
}

void TaskEvents::deliver(Task& task, const TaskSnapshot& snapshot) {
    std::vector<std::shared_ptr<Entry>> entries;
    {
        std::lock_guard<std::mutex> lock(hub_->mutex);
        if (hub_->entries.empty()) return;
        // A copy, so listeners run without the hub mutex and may subscribe or drop subscriptions
        // meanwhile.
        entries = hub_->entries;
    }
    for (const auto& entry : entries) {
        TaskListener* listener;
        {
            std::lock_guard<std::mutex> lock(entry->mutex);
            listener = entry->listener;
            // Already reset: skipped, though it is still in the copy.
            if (listener == nullptr) continue;
            ++entry->active;
        }
        // Saved and restored so that a nested delivery from inside a callback leaves the outer
        // entry marked again.
        const void* outer = delivering_to;
        delivering_to = entry.get();
        try {
            if (snapshot.event == TaskEvent::state)
                listener->on_state(task, snapshot);
            else
                listener->on_progress(task, snapshot);
        } catch (const std::exception& e) {
            // A listener's failure is its own; the task and the others go on.
            report_bug(STOWBOX_MODULE, __LINE__, e.what());
        } catch (...) {
            report_bug(STOWBOX_MODULE, __LINE__, "a task listener threw");
        }
        delivering_to = outer;
        std::lock_guard<std::mutex> lock(entry->mutex);
        --entry->active;
        entry->idle.notify_all();
    }
}

TaskEvents::Subscription& TaskEvents::Subscription::operator=(Subscription&& other) noexcept {
    if (this != &other) {
        reset();
        hub_ = std::move(other.hub_);
        entry_ = std::move(other.entry_);
    }
    return *this;
}

void TaskEvents::Subscription::reset() {
    if (entry_ == nullptr) return;
    if (const std::shared_ptr<Hub> hub = hub_.lock()) {
        std::lock_guard<std::mutex> lock(hub->mutex);
        // Nothing to erase once the task, and so the hub, is gone.
        std::erase(hub->entries, entry_);
    }
    std::unique_lock<std::mutex> lock(entry_->mutex);
    entry_->listener = nullptr;
    // Inside this entry's own callback, one delivery belongs to this thread, so waiting for zero
    // would never end.
    const int own = delivering_to == entry_.get() ? 1 : 0;
    entry_->idle.wait(lock, [&] { return entry_->active <= own; });
    lock.unlock();
    entry_.reset();
    hub_.reset();
}

}  // namespace backup
