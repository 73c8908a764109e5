#include "src/config/task_settings.h"

namespace backup {
namespace {

constexpr char kTask[] = "task";

}  // namespace

TaskSettings::TaskSettings(const std::string& folder)
    : Settings("task.xml", "tasks", {}, {}, folder) {}

std::vector<XmlNode*> TaskSettings::tasks() {
    std::vector<XmlNode*> found;
    for (const auto& child : root().children())
        if (child->name() == kTask) found.push_back(child.get());
    return found;
}

void TaskSettings::clear_tasks() {
    root().clear();
}

XmlNode& TaskSettings::add_task() {
    return root().append(kTask);
}

}  // namespace backup
