// The process-wide set of live tasks, for stop_all.
#pragma once

#include <functional>

namespace backup {

class Task;

void register_task(Task* task);
void unregister_task(Task* task);
// Calls `visit` for every live task under the registry's mutex.
void for_each_live_task(const std::function<void(Task&)>& visit);

}  // namespace backup
