// A set of live tasks: those of one scheduler, for its stop_all.
#pragma once

#include <functional>
#include <mutex>
#include <set>

namespace backup {

class Task;

class TaskRegistry {
  public:
    void add(Task* task);
    void remove(Task* task);
    // Calls `visit` for every live task under the registry's mutex.
    void for_each(const std::function<void(Task&)>& visit);

  private:
    std::mutex mutex_;
    std::set<Task*> tasks_;
};

// The tasks of the shared scheduler: every task not attached to one of its own.
TaskRegistry& shared_task_registry();

}  // namespace backup
