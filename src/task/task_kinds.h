// The table of task kinds: the name a kind of task is stored under, and what
// builds a task of that kind from its stored element. The front fills it
// where it builds the agent, so the agent builds tasks by name and never
// needs a concrete task's header to load one.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "src/config/xml_node.h"
#include "src/task/task.h"

namespace backup {

class TaskKinds {
  public:
    using Build = std::function<std::unique_ptr<Task>(const XmlNode& stored)>;

    // A kind added again replaces the earlier one.
    void add(std::string kind, Build build);
    bool knows(std::string_view kind) const;
    std::vector<std::string> kinds() const;
    // A task of `kind` built from `stored`. Throws Exception(failed) naming
    // the kind when the table has no such kind, or when its builder made
    // nothing; what the builder throws goes through.
    std::unique_ptr<Task> build(std::string_view kind, const XmlNode& stored) const;

  private:
    std::map<std::string, Build, std::less<>> builds_;
};

}  // namespace backup
