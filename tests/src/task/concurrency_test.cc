// The clean task beside backups on a real repository folder: the reason the
// sweep gives way to any other repository activity.
#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/crypto/sha.h"
#include "src/repository/repository.h"
#include "src/task/backup_task.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "tests/src/mem_repo.h"
#include "tests/src/status_expect.h"
#include "tests/src/task/recording_listener.h"
#include "tests/src/temp_dir.h"
#include "tests/src/worker_counts.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Each test runs once for every worker count in test::kWorkerCounts, against a fresh repository
// folder under its own temporary directory.
class CleanBesideBackups : public ::testing::TestWithParam<unsigned> {
  protected:
    test::WorkerCountScope workers{GetParam()};

    static void SetUpTestSuite() {
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("org"), rtl::U8String("4242"), test::test_installation_key()});
    }
    // The folder must exist before open_repository is called on it with FolderUse::create.
    void SetUp() override {
        fs::create_directories(dir.file("repo"));
        repo = open_repository(file_locator(dir.file("repo")), false, FolderUse::create);
    }

    Scheduler scheduler;
    test::TempDir dir;
    std::shared_ptr<Repository> repo;

    // Files go to five subfolders by i % 5, so f7 lands in d2, and each holds 1000 to 30999 random
    // bytes; a new seed gives new content, so each round's backup stores new objects.
    void write_tree(const std::string& root, int files, unsigned seed) {
        std::mt19937 gen(seed);
        for (int i = 0; i < files; ++i) {
            const std::string path = root + "/d" + std::to_string(i % 5) + "/f" + std::to_string(i);
            fs::create_directories(fs::path(path).parent_path());
            std::string content(1000 + gen() % 30000, '\0');
            for (char& c : content) c = static_cast<char>(gen());
            std::ofstream(path, std::ios::binary) << content;
        }
    }
    // Adds n objects that no backup refers to, so the clean has something to sweep; the texts
    // differ by i, so each gets its own sha256 id, and the commit puts them in the repository
    // before the clean runs.
    void add_orphans(int n) {
        std::vector<uint8_t> envelope(kMaxEnvelope);
        for (int i = 0; i < n; ++i) {
            const std::string text = "orphan " + std::to_string(i);
            repo->put_object(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                             text.size(), sha256(text));
        }
        repo->commit();
    }
    std::unique_ptr<BackupTask> backup_task(const std::string& source) {
        auto task = std::make_unique<BackupTask>(source, rtl::U8String(), Task::Interval{});
        task->repo = repo;
        return task;
    }
    // Besides a check with no problems, at least one backup must be recorded, so an emptied
    // repository cannot pass.
    void expect_sound() {
        const CheckReport report = RepoCheck(*repo, {}).run();
        EXPECT_TRUE(report.sound()) << report.problems.size() << " problems";
        EXPECT_GT(report.backups, 0u);
    }
};

TEST_P(CleanBesideBackups, BackupStartingWhileTheCleanSweepsStopsTheSweep) {
    write_tree(dir.file("src"), 40, 1);
    add_orphans(300);
    auto backup = backup_task(dir.file("src"));
    RepoCleanTask clean;
    clean.repo = repo;
    test::RecordingListener clean_listener, backup_listener;
    TaskEvents::Subscription backup_followed;
    // The clean announces its reachable count right before the sweep: start
    // a backup there and let the sweep go on once the backup holds the repository.
    clean_listener.on_send = [&](TaskEvent, Task& task) {
        // The guard lets the hook act only once, on the counting announcement while the backup is
        // idle and the repository has no activity; every later call returns at once.
        if (task.phase != Task::counting || backup->state != Task::Idle || repo->activity != 0)
            return;
        backup_followed = backup->subscribe(backup_listener);
        backup->start();
        while (repo->activity == 0) std::this_thread::yield();
    };
    ASSERT_EQ(run_and_wait(clean, &clean_listener), ok);
    ASSERT_TRUE(backup_listener.wait_for(Task::Idle));
    EXPECT_EQ(backup->result, ok);
    // The sweep gave way to the backup, so it neither finished nor removed all 300 orphans, yet
    // the check must still pass.
    EXPECT_FALSE(clean.outcome.swept_all);
    EXPECT_LT(clean.outcome.removed, 300u);
    expect_sound();
}

TEST_P(CleanBesideBackups, RacingBackupsAndCleansLeaveEveryBackupWhole) {
    // The fixed seed makes the racer's delays, 0 to 20 ms, the same on every run, so a failing
    // round can be repeated.
    std::mt19937 gen(7);
    for (int round = 0; round < 6; ++round) {
        SCOPED_TRACE(round);
        write_tree(dir.file("src"), 20, static_cast<unsigned>(round));
        add_orphans(200);
        auto backup = backup_task(dir.file("src"));
        RepoCleanTask clean;
        clean.repo = repo;
        test::RecordingListener backup_listener;
        TaskEvents::Subscription backup_followed;
        std::thread racer([&] {
            std::this_thread::sleep_for(std::chrono::microseconds(gen() % 20000));
            backup_followed = backup->subscribe(backup_listener);
            backup->start();
        });
        // Wherever the backup lands in the clean's run, the clean still ends ok and the backup
        // must come out whole.
        EXPECT_EQ(run_and_wait(clean, nullptr), ok);
        racer.join();
        ASSERT_TRUE(backup_listener.wait_for(Task::Idle));
        EXPECT_EQ(backup->result, ok);
        expect_sound();
    }
}

TEST_P(CleanBesideBackups, ExpiredBackupSharingFilesWithALaterOneRemovesNoSharedObject) {
    write_tree(dir.file("src"), 30, 3);
    auto first = backup_task(dir.file("src"));
    ASSERT_EQ(run_and_wait(*first, nullptr), ok);
    // The same tree recorded again long ago, under another note.
    BackupInfo old = first->outcome().record;
    // The old time makes this copy expire. It has the same root as the first backup, so every
    // object it reaches is still reached from the later one.
    old.time = rtl::U8String("2001-01-01 00:00:00");
    old.log = rtl::U8String("old");
    ASSERT_EQ(repo->add_backup(old), ok);
    IdList before;
    EXPECT_OK(repo->list_objects(before));

    RepoCleanTask clean;
    clean.repo = repo;
    ASSERT_EQ(run_and_wait(clean, nullptr), ok);
    // Only the old record expires, and removing it frees nothing: the count of stored objects must
    // stay the same.
    EXPECT_EQ(clean.outcome.expired.size(), 1u);
    EXPECT_EQ(clean.outcome.removed, 0u);
    IdList after;
    EXPECT_OK(repo->list_objects(after));
    EXPECT_EQ(after.size(), before.size());
    expect_sound();
}

TEST_P(CleanBesideBackups, StopDuringTheSweepLeavesARepositoryThatChecksWhole) {
    write_tree(dir.file("src"), 10, 4);
    auto backup = backup_task(dir.file("src"));
    ASSERT_EQ(run_and_wait(*backup, nullptr), ok);
    add_orphans(500);
    RepoCleanTask clean;
    clean.repo = repo;
    test::RecordingListener listener;
    listener.on_send = [&](TaskEvent, Task& task) {
        // The stop comes at the count announcement, right before the sweep. The hook then waits
        // until the task leaves Running, so the stop is handled before the task goes on.
        if (task.phase == Task::counting && task.state == Task::Running) {
            task.post_stop();
            while (task.state == Task::Running) std::this_thread::yield();
        }
    };
    // The run reports stopped rather than ok, and what the sweep left must still check with the
    // backup intact.
    EXPECT_EQ(run_and_wait(clean, &listener), stopped);
    expect_sound();
}

INSTANTIATE_TEST_SUITE_P(Workers, CleanBesideBackups, test::kWorkerCounts, test::workers_name);

}  // namespace
}  // namespace backup
