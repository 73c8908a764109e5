// A repository task that reads or writes one local path.
#pragma once

#include "src/task/task_ex.h"

namespace backup {

class LocalTask : public TaskEx {
  public:
    // Named after `local`.
    LocalTask(std::string local, Interval interval);
    // Also reads "local".
    explicit LocalTask(const XmlNode& node);

    void save(XmlNode& node) override;
    void load(const XmlNode& node) override;

    std::string local;
};

}  // namespace backup
