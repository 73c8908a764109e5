// Writes one stored node (a file, a link or a whole folder tree) back to
// disk as `local`. Nothing already on disk is deleted; files are cut or
// extended to the stored length. Beneath the parent of `local` nothing is
// reached through a symbolic link: every entry is created and opened relative
// to its folder's descriptor, and times and modes are set on descriptors.
// Damaged objects do not end the run: everything sound is restored, and each
// damaged entry is listed (a damaged file is kept as NAME.damaged). Several
// files are written at once on the run's workers while this thread walks
// the tree; a folder gets its stored time and mode once everything in it
// has ended. A file replaces what stood under its name only once it is
// whole (written beside it, then renamed); in a folder the run created it
// is written under its own name, and `.NAME.stowbox-incomplete` beside the
// target stays until the run ends, so a crash leaves it as a warning.
#pragma once

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "src/base/status.h"
#include "src/content/node.h"
#include "src/platform/env.h"
#include "src/task/local_task.h"

namespace backup {

class RecoverTask : public LocalTask {
  public:
    // `target` is the full path the node is written as: the file itself,
    // or the folder that receives the folder's entries. Manual. Every call
    // on the target's side goes through `env`.
    RecoverTask(std::string target, const Node& node, Env& env = Env::posix());

    void run() override;

    Node node;

    // An entry whose stored content failed its check or could not be read.
    struct Damage {
        std::string path;     // where it belongs
        std::string kept_as;  // the damaged copy left on disk, or empty
    };
    // Filled by the run; read once the task is Idle.
    const std::vector<Damage>& damaged() const { return damaged_; }

    // An entry that could not be written (a full disk, no permission, a
    // folder where the file goes): nothing of it is left, an earlier file
    // of its name is kept as it was.
    struct NotRestored {
        std::string path;
        Status why;
    };
    const std::vector<NotRestored>& not_restored() const { return not_restored_; }
    // Owner changes and extended attributes the target refused, plus stored
    // tables that could not be read: warnings, the run still succeeds.
    uint64_t attrs_not_restored() const { return attrs_not_restored_; }

  private:
    struct Folder;
    struct FileTarget;
    using FolderPtr = std::shared_ptr<Folder>;
    // A file whose writing ended on a worker, for this thread to account.
    struct FileEnd {
        FolderPtr folder;
        uint64_t size;
        uint64_t order;
        std::string path;
        std::string kept_as;
        std::exception_ptr failure;
    };
    struct FoundDamage {
        uint64_t order;  // the entry's place in the tree: the list keeps that order
        Damage damage;
        Status code;
    };
    struct FoundUnwritten {
        uint64_t order;
        NotRestored entry;
    };

    void write_tree(const std::string& target);
    void load_tree(Node& dir);
    void read_size(Node& entry);
    void restore_node(const FolderPtr& parent, const std::string& name, const std::string& path,
                      Node& entry);
    // True when the entry was accounted at once; false when it ends later.
    bool restore_file(const FolderPtr& parent, const std::string& name, const std::string& path,
                      const Node& entry, uint64_t order);
    bool restore_dir(const FolderPtr& parent, const std::string& name, const std::string& path,
                     Node& entry, uint64_t order);
    void restore_link(int parent, const std::string& name, const std::string& path,
                      const Node& entry, uint64_t order);
    void end_file(FileTarget& target, std::exception_ptr failure);  // on a worker
    void take_ended();
    void let_go(const FolderPtr& folder);
    void note_damage(uint64_t order, const std::string& path, std::string kept_as, Status code);
    void note_unwritten(uint64_t order, const std::string& path, Status why);
    // A fresh name beside `name` in `folder`, created and opened; -1 and errno when impossible.
    int create_temporary(int folder, const std::string& name, std::string& temporary);
    void settle_damage();
    bool unreadable(const Node& entry) const { return unreadable_.count(&entry) != 0; }
    void mark_unreadable(const Node& entry, Status code);
    Env& env_;
    class RestorePipeline* pipeline_ = nullptr;  // the run's workers, while it writes
    class IncompleteMark;
    IncompleteMark* mark_ = nullptr;  // while it writes

    std::set<const Node*> unreadable_;  // entries whose objects could not be read
    std::vector<Damage> damaged_;
    std::vector<FoundDamage> found_;  // while writing, in the order they were found
    std::vector<NotRestored> not_restored_;
    std::vector<FoundUnwritten> unwritten_;
    std::atomic<uint64_t> temporaries_{0};  // names tried, for the next temporary (workers too)
    uint64_t next_order_ = 0;
    Status first_damage_ = ok;
    std::atomic<uint64_t> attrs_not_restored_{0};  // added to by the workers
    std::mutex ended_mutex_;
    std::vector<FileEnd> ended_;
};

}  // namespace backup
