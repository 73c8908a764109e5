// Writes one stored node (a file or a whole folder tree) back to disk as
// `local`. Nothing already on disk is deleted; files are cut or extended to
// the stored length.
#pragma once

#include <string>

#include "src/content/node.h"
#include "src/task/local_task.h"

namespace backup {

class RecoverTask : public LocalTask {
  public:
    // `target` is the full path the node is written as: the file itself,
    // or the folder that receives the folder's entries. Manual.
    RecoverTask(rtl::WString target, const Node& node);

    void run() override;

    Node node;

  private:
    void load_tree(Node& dir);
    void restore_node(const std::string& path, Node& entry);
    void restore_file(const std::string& path, const Node& entry);
    bool restore_dir(const std::string& path, Node& entry);
};

}  // namespace backup
