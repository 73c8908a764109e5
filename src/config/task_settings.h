// "task.xml": one "task" element per backup task, in the task list's order.
#pragma once

#include <vector>

#include "src/config/settings.h"

namespace backup {

class TaskSettings : public Settings {
  public:
    explicit TaskSettings(const std::string& folder = {});

    // The "task" elements in document order.
    std::vector<XmlNode*> tasks();
    // Drops every task element (the list is rewritten whole).
    void clear_tasks();
    // A new, empty "task" element at the end, for a task's save().
    XmlNode& add_task();
};

}  // namespace backup
