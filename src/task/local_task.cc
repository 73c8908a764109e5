#include "src/task/local_task.h"

namespace backup {

LocalTask::LocalTask(rtl::WString local_path, Interval interval)
    : TaskEx(local_path, interval), local(std::move(local_path)) {}

LocalTask::LocalTask(const XmlNode& node) : TaskEx(node), local(node.get(L"local")) {}

void LocalTask::save(XmlNode& node) {
    TaskEx::save(node);
    node.set(L"local", local);
}

void LocalTask::load(const XmlNode& node) {
    TaskEx::load(node);
    if (const XmlNode* element = node.find(L"local")) local = element->text();
}

}  // namespace backup
