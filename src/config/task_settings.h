// "task.xml": one "task" element per backup task, in the task list's order.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "src/config/settings.h"

namespace backup {

// What tells one version of a file from the next without reading it; all
// zero when it does not exist.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t modified_ns = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileStamp&) const = default;
};

// The stamp of the file before anything of it is read.
class StampBeforeReading {
  protected:
    explicit StampBeforeReading(const std::string& path);
    FileStamp before_;
};

// The command line and a running agent both change the task list, each by
// reading, changing and writing the whole file: a save is refused when the
// file is no longer the one read, so nobody writes over a change they never
// saw. The caller reads it again and redoes its change.
class TaskSettings : private StampBeforeReading, public Settings {
  public:
    explicit TaskSettings(const std::string& folder = {});

    // The "task" elements in document order.
    std::vector<XmlNode*> tasks();
    // Drops every task element (the list is rewritten whole).
    void clear_tasks();
    // A new, empty "task" element at the end, for a task's save().
    XmlNode& add_task();

    // `restart` naming the file when it changed since it was read (or while
    // it was read); else what Settings::save answers.
    Status save() override;
    // The stamp of the version read, or of the one written last by save().
    const FileStamp& read_stamp() const { return read_; }
    // False when the file was replaced while it was read: its content may be
    // of either version, and save() refuses.
    bool read_whole() const { return trusted_; }

    // The task file's stamp now.
    static FileStamp stamp(const std::string& folder = {});

  private:
    std::string folder_;
    FileStamp read_;
    bool trusted_ = true;  // the file did not change while it was read
};

}  // namespace backup
