#include "src/task/task_registry.h"

#include <mutex>
#include <set>

namespace backup {
namespace {

struct Registry {
    std::mutex mutex;
    std::set<Task*> tasks;
};

Registry& registry() {
    static Registry r;
    return r;
}

}  // namespace

void register_task(Task* task) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().tasks.insert(task);
}

void unregister_task(Task* task) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    registry().tasks.erase(task);
}

void for_each_live_task(const std::function<void(Task&)>& visit) {
    std::lock_guard<std::mutex> lock(registry().mutex);
    for (Task* task : registry().tasks) visit(*task);
}

}  // namespace backup
