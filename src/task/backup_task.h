// One source (a folder or a single file) stored as a new version: files
// whose mode and modification time match the previous version keep their
// ids unread; everything else is read and stored.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/content/backup_info.h"
#include "src/content/node.h"
#include "src/platform/env.h"
#include "src/task/exclusion_rules.h"
#include "src/task/local_task.h"
#include "src/task/backup_followers.h"
#include "src/task/path_cursor.h"

namespace backup {

class BackupTask : public LocalTask {
  public:
    // From the new-backup dialog or a front; named after `local`. The walk
    // through the source (entries, listings, links, attributes, the files'
    // opens and reads) goes through `env`; a test hands in one that watches
    // or faults it.
    BackupTask(std::string local, rtl::U8String note, Interval interval, Env& env = Env::posix());
    // From a "task" element of the task file; the note is empty.
    explicit BackupTask(const XmlNode& node, Env& env = Env::posix());

    void run() override;
    // Also keeps the exclusions.
    void save(XmlNode& node) override;
    void load(const XmlNode& node) override;

    // Empty, or the folder holding the repository's folder when the
    // repository lies inside the source.
    std::string excluded_parent;
    rtl::U8String note;         // the log of every backup this object makes
    // Told of every backup this task stores; none: nothing follows it.
    BackupFollowers* followers = nullptr;
    ExclusionRules exclusions;  // left out on purpose, never reported as omissions
    // Owners and extended attributes go beside each folder's listing. Off
    // unless asked for (the command line asks when run as root), so a
    // listing's bytes stay as they always were.
    bool keep_owners = false;

    // What the last completed run left in the catalogue: the new record, or
    // (changed false) the unchanged latest one. Read once the task is Idle.
    struct Outcome {
        bool changed = false;
        BackupInfo record;
    };
    const Outcome& outcome() const { return last_outcome; }

    // An entry this run left out, or stored only with a warning, and why.
    struct Omission {
        std::string path;
        std::string reason;
        bool stored = false;  // stored as read, with a warning
    };
    // What the last run did; read once the task is Idle.
    struct Summary {
        uint64_t files = 0, folders = 0, links = 0;
        uint64_t bytes_read = 0;       // content read from files and stored
        uint64_t bytes_unchanged = 0;  // taken from the previous version unread
        std::vector<Omission> omissions;
        std::vector<std::string> excluded;  // paths left out by the exclusions
    };
    const Summary& summary() const { return summary_; }

  private:
    Status backup_node(Node& node, const Node* previous);
    Status backup_file(Node& node, const Node* previous, uint64_t& counted);
    // How reading a file once went.
    enum class Reading {
        steady,      // as it was at the open, from start to end
        unsized,     // steady, but longer or shorter than its size said
        changed,     // written while read: stored as read
        cut_short,   // ended early while read: nothing stored
        unreadable,  // left out, said why
    };
    // What reading one source file gave. Touches nothing of the task, so a
    // worker may make it; the walk applies it (`apply_file`).
    struct FileResult {
        bool stored = false;
        std::shared_ptr<Id> id;  // may still be on its way
        uint64_t size = 0;       // as read
        bool changed = false;    // stored under a time no later run trusts
        std::string note;        // why it was left out or stored with a warning
    };
    // Stores a content read from a file: the id, perhaps still on its way.
    using StoreContent = std::function<std::shared_ptr<Id>(MappedFile&, uint64_t)>;
    FileResult read_source(const std::string& path, uint64_t listed,
                           const StoreContent& store) const;
    Reading read_once(MappedFile& file, const StoreContent& store, FileResult& result) const;
    void apply_file(Node& node, const std::string& path, const FileResult& result);
    void count_file(const std::string& path, const FileResult& result);  // the summary
    static void fill_node(Node& node, const FileResult& result, int64_t started_at);
    // A small file read and stored by a worker, found in its folder's listing job.
    void defer_file(Node& node);
    // Whether the entries of `dir` may be read by the workers: the listing
    // stays within a block whatever their reading changes.
    bool may_defer(const NodeList& entries) const;
    Status backup_dir(Node& node, const Node* previous);
    Status backup_link(Node& node);
    std::optional<Id> store_folder_attrs(const std::vector<Node*>& listed);
    void count_dir(Node& dir);
    void omit(const std::string& path, std::string reason, bool stored = false);
    std::string child_path(std::string_view name) const;
    bool excluded(const Node& entry);
    NodeList previous_children(const Node* previous);
    uint64_t stored_size(const Node& previous);

    Env& env_;  // the source's entries, listings and opens
    PathCursor cursor{current_text};
    rtl::U8String excluded_name;  // the repository folder's own name
    std::string source_root_;     // the folder walked, for paths relative to it
    Outcome last_outcome;
    Summary summary_;
    std::map<const Node*, int> unreadable_dirs_;  // folders that could not be listed, with errno
    // Ids a worker is still computing, until the folder holding the node takes them.
    std::map<const Node*, std::shared_ptr<Id>> later_ids_;
    // Files read by the workers, until their folder's listing job takes them.
    std::map<const Node*, std::shared_ptr<FileResult>> deferred_;
    // What the workers' files add to the summary, gathered as they end; only
    // the few with something to say are kept, numbered in walk order.
    struct DeferredTally {
        std::mutex mutex;  // for `said`
        std::atomic<uint64_t> files{0}, bytes_read{0};
        struct Said {
            uint64_t order;
            std::string path;
            std::string note;
            bool stored;
        };
        std::vector<Said> said;
        void add(uint64_t order, const std::string& path, const FileResult& result);
    };
    DeferredTally tally_;
    uint64_t deferred_count_ = 0;
    bool defer_here_ = false;  // the folder being walked lets workers read its files
    int64_t trusted_before = 0;
    // This run's start in seconds, as the next run will read it: the time
    // given to a file that changed while read, so that no later run takes
    // it for unchanged.
    int64_t started_at_ = 0;
    class StorePipeline* pipeline_ = nullptr;  // the run's, while it walks  // seconds: older files
                                               // may be skipped when unchanged
};

}  // namespace backup
