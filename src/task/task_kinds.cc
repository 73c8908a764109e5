/*
 * Maps kind names to builder functions in a map with a transparent comparator, so string_view
 * lookups need no temporary string.
 */
#include "src/task/task_kinds.h"

#include "src/base/exception.h"

namespace backup {

void TaskKinds::add(std::string kind, Build build) {
    builds_[std::move(kind)] = std::move(build);
}

bool TaskKinds::knows(std::string_view kind) const {
    return builds_.find(kind) != builds_.end();
}

std::vector<std::string> TaskKinds::kinds() const {
    std::vector<std::string> names;
    // Names come out sorted, as the map keeps them.
    for (const auto& [name, build] : builds_) names.push_back(name);
    return names;
}

std::unique_ptr<Task> TaskKinds::build(std::string_view kind, const XmlNode& stored) const {
    const auto found = builds_.find(kind);
    // A kind added with an empty builder counts as known but still fails here.
    if (found == builds_.end() || !found->second)
        STOWBOX_THROW_MSG(failed, 0, "unknown task kind \"" + std::string(kind) + "\"");
    std::unique_ptr<Task> task = found->second(stored);
    if (!task)
        STOWBOX_THROW_MSG(failed, 0, "the task kind \"" + std::string(kind) + "\" built no task");
    return task;
}

}  // namespace backup
