// A TaskWindow for tests: records every message and lets a test wait for a
// state to be posted.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "src/task/task.h"

namespace backup::test {

class RecordingWindow : public TaskWindow {
  public:
    struct Sent {
        uint32_t message;
        rtl::WString text;
        int32_t phase;
    };

    void send(uint32_t message, Task& task, const rtl::WString& text) override {
        if (on_send) on_send(message, task);
        std::lock_guard<std::mutex> lock(mutex);
        sent.push_back({message, text, task.phase});
    }

    // Notifies under the mutex: the waiter may destroy this window as soon
    // as it sees the state.
    void post(uint32_t, Task&, int32_t state) override {
        std::lock_guard<std::mutex> lock(mutex);
        states.push_back(state);
        changed.notify_all();
    }

    // Waits until `state` is posted for the `nth` time (1-based).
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

    // Called on the worker thread before a sent message is recorded.
    std::function<void(uint32_t, Task&)> on_send;

  private:
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int32_t> states;
    std::vector<Sent> sent;
};

}  // namespace backup::test
