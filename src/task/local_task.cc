/*
 * Adds one local path to a task's settings, stored as the "local" element beside the base task's
 * own settings.
 */
#include "src/task/local_task.h"

namespace backup {

LocalTask::LocalTask(std::string local_path, Interval interval)
    : TaskEx(local_path, interval), local(std::move(local_path)) {}

LocalTask::LocalTask(const XmlNode& node) : TaskEx(node), local(node.get("local")) {}

void LocalTask::save(XmlNode& node) {
    TaskEx::save(node);
    node.set("local", local);
}

void LocalTask::load(const XmlNode& node) {
    TaskEx::load(node);
    // When "local" is absent, the current path stays as it was.
    if (const XmlNode* element = node.find("local")) local = element->text();
}

}  // namespace backup
