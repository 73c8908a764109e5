#include "src/config/task_settings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace backup {
namespace {

constexpr char kTask[] = "task";
constexpr char kTaskFile[] = "task.xml";
constexpr char kLockFile[] = "task.xml.lock";

FileStamp stamp_of(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return {};
    constexpr int64_t kNs = 1000000000;
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * kNs + st.st_mtim.tv_nsec,
            st.st_ctim.tv_sec * kNs + st.st_ctim.tv_nsec};
}

// An exclusive flock on "task.xml.lock" between the last look at the file
// and its replacement, so that two savers never both find it unchanged.
// Held for a moment only: nothing else runs under it. Without a lock file (a
// folder that cannot be written) nothing is held, and the save fails anyway.
class SaveLock {
  public:
    explicit SaveLock(const std::string& folder)
        : fd_(::open(settings_path(kLockFile, folder).c_str(),
                     O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) {
        if (fd_ < 0) return;
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) break;
    }
    ~SaveLock() {
        if (fd_ >= 0) ::close(fd_);  // lets the lock go
    }
    SaveLock(const SaveLock&) = delete;
    SaveLock& operator=(const SaveLock&) = delete;

  private:
    int fd_;
};

}  // namespace

StampBeforeReading::StampBeforeReading(const std::string& path) : before_(stamp_of(path)) {}

TaskSettings::TaskSettings(const std::string& folder)
    : StampBeforeReading(settings_path(kTaskFile, folder)),
      Settings(kTaskFile, "tasks", {}, {}, folder),
      folder_(folder),
      read_(stamp_of(path())) {
    trusted_ = read_ == before_;
}

std::vector<XmlNode*> TaskSettings::tasks() {
    std::vector<XmlNode*> found;
    for (const auto& child : root().children())
        if (child->name() == kTask) found.push_back(child.get());
    return found;
}

void TaskSettings::clear_tasks() {
    root().clear();
}

XmlNode& TaskSettings::add_task() {
    return root().append(kTask);
}

Status TaskSettings::save() {
    const SaveLock lock(folder_);
    if (!trusted_ || stamp_of(path()) != read_)
        return Status(restart, 0, path() + " changed since it was read; read it again");
    const Status saved = Settings::save();
    if (saved == ok) read_ = stamp_of(path());
    return saved;
}

FileStamp TaskSettings::stamp(const std::string& folder) {
    return stamp_of(settings_path(kTaskFile, folder));
}

}  // namespace backup
