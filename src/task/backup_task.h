// One source (a folder or a single file) stored as a new version: files
// whose mode and modification time match the previous version keep their
// ids unread; everything else is read and stored.
#pragma once

#include "src/content/backup_info.h"
#include "src/content/node.h"
#include "src/task/local_task.h"
#include "src/task/path_cursor.h"

namespace backup {

class BackupTask : public LocalTask {
  public:
    // From the new-backup dialog or a front; named after `local`.
    BackupTask(rtl::WString local, rtl::U8String note, Interval interval);
    // From a "task" element of the task file; the note is empty.
    explicit BackupTask(const XmlNode& node);

    void run() override;

    // Empty, or the folder holding the repository's folder when the
    // repository lies inside the source.
    rtl::WString excluded_parent;
    rtl::U8String note;  // the log of every backup this object makes

    // What the last completed run left in the catalogue: the new record, or
    // (changed false) the unchanged latest one. Read once the task is Idle.
    struct Outcome {
        bool changed = false;
        BackupInfo record;
    };
    const Outcome& outcome() const { return last_outcome; }

  private:
    Status backup_node(Node& node, const Node* previous);
    Status backup_file(Node& node, const Node* previous);
    Status backup_dir(Node& node, const Node* previous);
    void count_dir(Node& dir);
    NodeList previous_children(const Node* previous);
    uint64_t stored_size(const Node& previous);

    PathCursor cursor{current_text};
    rtl::U8String excluded_name;  // the repository folder's own name
    Outcome last_outcome;
    int64_t trusted_before = 0;  // seconds: older files may be skipped when unchanged
};

}  // namespace backup
