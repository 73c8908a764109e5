// What the backup and restore tests share: a scheduler, a scratch folder,
// the in-memory repository, and running a task until it is Idle again.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <memory>
#include <string>

#include "src/crypto/sha.h"
#include "src/task/backup_task.h"
#include "src/task/recover_task.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "tests/src/task/catalogue_repo.h"
#include "tests/src/task/recording_listener.h"
#include "tests/src/temp_dir.h"

namespace backup::test {

// The SHA-256 of the string's bytes.
inline Id content_id(const std::string& content) {
    return sha256(reinterpret_cast<const uint8_t*>(content.data()), content.size());
}

inline void set_mtime(const std::string& path, int64_t seconds) {
    // Sets only the modification time, in whole seconds, leaving the access time alone;
    // AT_SYMLINK_NOFOLLOW changes a link itself rather than its target. A failing ASSERT returns
    // only from this helper.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(seconds), 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Whole seconds only; -1 when lstat fails, and a link is read as itself.
inline int64_t mtime_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return -1;
    return st.st_mtim.tv_sec;
}

inline int mode_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return -1;
    // Keeps the permission, set-id and sticky bits and drops the file type, so a read-only file
    // gives 0444; -1 when lstat fails.
    return static_cast<int>(st.st_mode & 07777);
}

class TaskFixture : public ::testing::Test {
  protected:
    struct BackupRun {
        int32_t result;
        BackupTask::Outcome outcome;
    };

    // Runs `task` on `on` until Idle; `listener` may hook its messages.
    static void run_to_idle(TaskEx& task, std::shared_ptr<Repository> on,
                            RecordingListener& listener) {
        // The repository is set on the task before it runs. The status code from run_and_wait must
        // equal task.result, and the listener must have seen Running first and Idle last.
        task.repo = std::move(on);
        EXPECT_EQ(run_and_wait(task, &listener).code(), task.result);
        const std::vector<int32_t> states = listener.posted_states();
        ASSERT_FALSE(states.empty());
        EXPECT_EQ(states.front(), Task::Running);
        EXPECT_EQ(states.back(), Task::Idle);
        EXPECT_EQ(task.state, Task::Idle);
    }

    BackupRun backup(const std::string& path, std::shared_ptr<Repository> on = nullptr,
                     std::function<void(TaskEvent, Task&)> on_send = nullptr) {
        BackupTask task(path, rtl::U8String(), Task::Interval{});
        RecordingListener listener;
        listener.on_send = std::move(on_send);
        run_to_idle(task, on ? on : repo, listener);
        return {task.result, task.outcome()};
    }

    int32_t restore(const Node& node, const std::string& target,
                    std::shared_ptr<Repository> on = nullptr) {
        RecoverTask task(target, node);
        RecordingListener listener;
        run_to_idle(task, on ? on : repo, listener);
        return task.result;
    }

    // The entry called `name` of a stored folder; type 0 when absent.
    Node child(const Node& folder, const std::string& name) {
        // Always reads the fixture's own repo, never another repository, and the first entry with
        // that name wins.
        for (Node& n : repo->read_listing(folder.id))
            if (n.name == name) return n;
        return Node();
    }

    std::string path(const std::string& relative) const { return dir.file(relative); }
    void make_dir(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
    }

    // Members are destroyed in reverse order, so repo goes first, then the scratch folder, and the
    // scheduler last.
    Scheduler scheduler;
    TempDir dir;
    std::shared_ptr<CatalogueRepo> repo = std::make_shared<CatalogueRepo>();
};

}  // namespace backup::test
