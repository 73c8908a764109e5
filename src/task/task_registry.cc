/*
 * Keeps unowned task pointers in a mutex-guarded set; for_each holds the mutex through every
 * visit, so a visitor that adds or removes a task would block on it.
 */
#include "src/task/task_registry.h"

namespace backup {

void TaskRegistry::add(Task* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.insert(task);
}

void TaskRegistry::remove(Task* task) {
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.erase(task);
}

void TaskRegistry::for_each(const std::function<void(Task&)>& visit) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (Task* task : tasks_) visit(*task);
}

TaskRegistry& shared_task_registry() {
    static TaskRegistry registry;
    return registry;
}

}  // namespace backup
