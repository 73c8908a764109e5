// A TaskListener for tests: records every event and lets a test wait for a
// state to be delivered.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "src/task/task.h"

namespace backup::test {

class RecordingListener : public TaskListener {
  public:
    struct Sent {
        TaskEvent event;
        std::string text;
        int32_t phase;
    };

    void on_progress(Task& task, const TaskSnapshot& snapshot) override {
        if (on_send) on_send(snapshot.event, task);
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({snapshot.event, snapshot.text, snapshot.phase});
    }

    void on_state(Task&, const TaskSnapshot& snapshot) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(snapshot.state);
        changed.notify_all();
    }

    // Waits until `state` is delivered for the `nth` time (1-based).
    bool wait_for(int32_t state, int nth = 1,
                  std::chrono::seconds limit = std::chrono::seconds(20)) {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, limit, [&] {
            int seen = 0;
            for (const int32_t s : states) seen += s == state;
            return seen >= nth;
        });
    }

    std::vector<int32_t> posted_states() {
        std::lock_guard<std::mutex> lock(mutex);
        return states;
    }

    std::vector<Sent> sent_messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return sent;
    }

    // Called on the worker thread before a progress event is recorded.
    std::function<void(TaskEvent, Task&)> on_send;

  private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> states;
    std::vector<Sent> sent;
};

// Waits until `task` is no longer Running, as a stop posted to it makes it
// (the scheduler thread changes the state and says so); false after `limit`.
inline bool await_stopping(Task& task, std::chrono::seconds limit = std::chrono::seconds(20)) {
    RecordingListener listener;
    const TaskEvents::Subscription following = task.subscribe(listener);
    return task.state != Task::Running || listener.wait_for(Task::Stopping, 1, limit) ||
           task.state != Task::Running;
}

}  // namespace backup::test
