// Writes one stored node (a file, a link or a whole folder tree) back to
// disk as `local`. Nothing already on disk is deleted; files are cut or
// extended to the stored length. Beneath the parent of `local` nothing is
// reached through a symbolic link: every entry is created and opened relative
// to its folder's descriptor, and times and modes are set on descriptors.
// Damaged objects do not end the run: everything sound is restored, and each
// damaged entry is listed (a damaged file is kept as NAME.damaged).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "src/base/status.h"
#include "src/content/node.h"
#include "src/task/local_task.h"

namespace backup {

class RecoverTask : public LocalTask {
  public:
    // `target` is the full path the node is written as: the file itself,
    // or the folder that receives the folder's entries. Manual.
    RecoverTask(std::string target, const Node& node);

    void run() override;

    Node node;

    // An entry whose stored content failed its check or could not be read.
    struct Damage {
        std::string path;     // where it belongs
        std::string kept_as;  // the damaged copy left on disk, or empty
    };
    // Filled by the run; read once the task is Idle.
    const std::vector<Damage>& damaged() const { return damaged_; }

  private:
    void load_tree(Node& dir);
    void read_size(Node& entry);
    void restore_node(int parent, const std::string& name, const std::string& path, Node& entry);
    void restore_file(int parent, const std::string& name, const std::string& path,
                      const Node& entry);
    bool restore_dir(int parent, const std::string& name, const std::string& path, Node& entry);
    void restore_link(int parent, const std::string& name, const std::string& path,
                      const Node& entry);
    void note_damage(const std::string& path, std::string kept_as, Status code);
    bool unreadable(const Node& entry) const { return unreadable_.count(&entry) != 0; }
    void mark_unreadable(const Node& entry, Status code);
    class JobQueue* jobs_ = nullptr;  // the run's workers, while it writes

    std::set<const Node*> unreadable_;  // entries whose objects could not be read
    std::vector<Damage> damaged_;
    Status first_damage_ = ok;
};

}  // namespace backup
