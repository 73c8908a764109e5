/*
 * Drives the repository clean and compress tasks over in-memory repositories and checks their
 * outcomes: expiry of old backups while each source keeps its newest, keep rules by day, ISO week
 * and month, the sweep of objects no backup reaches, a dry run, and the cases that hold the sweep
 * back or end it early. Backups come from add_backup as a root listing of named files whose
 * contents derive from the names, so content_id finds them again. Derived stores and catalogues
 * fail chosen rows, count removals as activity, ask for a stop during a read or report a full
 * volume. run_to_end gives every run its own listener and waits until the task is idle.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <deque>
#include <thread>

#include "src/base/local_time.h"
#include "src/crypto/sha.h"
#include "src/task/clean_keep.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"
#include "tests/src/mem_repo.h"
#include "tests/src/status_expect.h"
#include "tests/src/task/recording_listener.h"

namespace backup {
namespace {

using test::MemRepo;

// A backup of /src holding the named files (contents are the names).
Id add_backup(MemRepo& repo, const char* path, const std::string& time,
              std::vector<std::string> files) {
    // Sorting first puts the listing in name order whatever order the caller gives.
    std::string listing;
    std::sort(files.begin(), files.end());
    for (const std::string& f : files) {
        Node n;
        n.type = kNodeFile, n.mode = 0644, n.name = f, n.id = repo.put_text("content of " + f);
        append_listing_line(listing, n);
    }
    BackupInfo info(kFieldAll);
    // Every backup here shares device "1"; the path argument decides the source it belongs to.
    info.device = std::string("1"), info.path = std::string(path), info.time = time;
    info.root.type = kNodeDir, info.root.name = std::string("src"),
    info.root.id = repo.put_text(listing);
    EXPECT_OK(repo.add_backup(info));
    return backup_id(info);
}

// Recomputes the id under which a file added by add_backup is looked up, from the same "content of
// " text.
Id content_id(const std::string& name) {
    const std::string text = "content of " + name;
    return sha256(text);
}

class CleanTest : public ::testing::Test {
  protected:
    Scheduler scheduler;
    std::shared_ptr<MemRepo> repo = std::make_shared<MemRepo>();
    // A deque keeps earlier listeners at fixed addresses as new ones are added, which matters
    // while their subscriptions live.
    std::deque<test::RecordingListener> listeners;  // a fresh one per run
    std::deque<TaskEvents::Subscription> subscriptions;
    // A time far older than any cutoff, and the current local time, which no expiry reaches.
    const std::string old_time = "2001-01-01 00:00:00";
    const std::string now_time = local_time_of(std::time(nullptr));

    template <class T>
    void run_to_end(T& task, std::shared_ptr<Repository> on) {
        task.repo = std::move(on);
        // Subscribing before start makes sure the Idle event of this very run is seen.
        subscriptions.push_back(task.subscribe(listeners.emplace_back()));
        task.interval = Task::Interval{};
        task.start();
        ASSERT_TRUE(listeners.back().wait_for(Task::Idle));
    }
};

TEST_F(CleanTest, CutoffIsMonthsOf31DaysLess8Hours) {
    const std::time_t now = 1790000000;
    // A month counts as 31 days and 8 hours come off the total: 3 months are 3 × 31 × 24 − 8 =
    // 2224 hours, 1 month is 744 − 8 = 736.
    EXPECT_EQ(RepoCleanTask::cutoff_text(now, 3), local_time_of(now - 2224 * 3600));
    EXPECT_EQ(RepoCleanTask::cutoff_text(now, 1), local_time_of(now - 736 * 3600));
}

TEST_F(CleanTest, ExpiresOldBackupsAndSweepsOnlyWhatNoBackupReaches) {
    // The old /src backup expires; /src keeps its newest, and /other keeps its only backup
    // although it is old.
    add_backup(*repo, "/src", old_time, {"gone", "shared"});
    add_backup(*repo, "/src", now_time, {"shared", "kept"});
    add_backup(*repo, "/other", old_time, {"also gone"});
    RepoCleanTask clean;
    run_to_end(clean, repo);
    EXPECT_EQ(clean.result, ok);
    ASSERT_EQ(clean.outcome.expired.size(), 1u) << "/other keeps its only, newest backup";
    EXPECT_EQ(clean.outcome.expired[0].path.str(), "/src");
    ASSERT_EQ(repo->tasks.size(), 2u);
    EXPECT_EQ(repo->tasks[0].backups.size(), 1u);
    EXPECT_EQ(repo->tasks[1].backups.size(), 1u);
    // Objects still named by a kept backup survive; "gone" was only in the expired one.
    for (const char* name : {"shared", "kept", "also gone"})
        EXPECT_TRUE(repo->objects.count(content_id(name))) << name;
    EXPECT_FALSE(repo->objects.count(content_id("gone")));
    // Reachable are shared, kept and also gone plus the listings of the two kept backups, 5 in
    // all, and nothing else is left.
    EXPECT_EQ(clean.outcome.reachable, 5u) << "three files and two listings";
    EXPECT_EQ(repo->objects.size(), 5u);
    EXPECT_TRUE(clean.outcome.swept_all);
    EXPECT_GE(repo->commits, 1);
}

TEST_F(CleanTest, DryRunCountsWhatWouldGoAndChangesNothing) {
    add_backup(*repo, "/src", old_time, {"gone", "shared"});
    add_backup(*repo, "/src", now_time, {"shared", "kept"});
    const size_t objects_before = repo->objects.size();
    RepoCleanTask clean;
    clean.dry_run = true;
    run_to_end(clean, repo);
    EXPECT_EQ(clean.result, ok);
    ASSERT_EQ(clean.outcome.expired.size(), 1u);
    EXPECT_EQ(clean.outcome.removed, 2u) << "the old listing and \"gone\"";
    EXPECT_GT(clean.outcome.removable_bytes, 0u);
    // Both backups and every object remain.
    EXPECT_EQ(repo->tasks[0].backups.size(), 2u);
    EXPECT_EQ(repo->objects.size(), objects_before);
    EXPECT_TRUE(repo->objects.count(content_id("gone")));
}

TEST_F(CleanTest, TheNewestBackupOfEverySourceOutlivesTheExpiry) {
    // Sources not backed up for years: only the older versions go.
    struct Case {
        std::vector<std::string> times;
        size_t kept;
    };  // the one kept is the newest
    const Case cases[] = {
        {{"2001-01-01 00:00:00"}, 1},
        {{"2001-01-01 00:00:00", "2002-01-01 00:00:00", "2003-01-01 00:00:00"}, 1},
        {{"2003-01-01 00:00:00", "2001-01-01 00:00:00"}, 1},
    };
    for (const Case& c : cases) {
        auto fresh = std::make_shared<MemRepo>();
        for (size_t i = 0; i < c.times.size(); ++i)
            add_backup(*fresh, "/away", c.times[i], {"file " + std::to_string(i)});
        RepoCleanTask clean;
        run_to_end(clean, fresh);
        EXPECT_EQ(clean.result, ok);
        ASSERT_EQ(fresh->tasks.size(), 1u);
        ASSERT_EQ(fresh->tasks[0].backups.size(), c.kept);
        const BackupInfo& info = fresh->tasks[0].backups[0];
        // Time texts have a fixed width, so the string maximum is the newest time, and its index
        // names the file whose content must remain.
        const auto newest = std::max_element(c.times.begin(), c.times.end());
        EXPECT_EQ(info.time.str(), *newest);
        const auto newest_file = "file " + std::to_string(newest - c.times.begin());
        EXPECT_TRUE(fresh->objects.count(content_id(newest_file))) << newest_file;
    }
}

// The keep rules over stored local times: calendar days, ISO weeks and
// months as the user saw them, whatever the clock changes did.
TEST(KeepRules, KeepTheNewestOfEachPeriodAndAnyRuleKeeps) {
    struct Case {
        const char* what;
        KeepRules rules;
        std::vector<std::string> times;
        std::vector<std::string> kept;  // each time kept, else "", in the order of `times`
    };
    // Rules read last, daily, weekly, monthly, as the case names show. In "kept by any rule", last
    // 1 keeps the newest; weekly 2 keeps the newest of its week and of the week before; monthly 2
    // keeps the newest of January and of December; together three of the five survive.
    const Case cases[] = {
        {"no rule keeps nothing", {}, {"2026-01-01 10:00:00", "2026-01-02 10:00:00"}, {"", ""}},
        {"last 2, unsorted",
         {2, 0, 0, 0},
         {"2026-01-03 10:00:00", "2026-01-01 10:00:00", "2026-01-04 10:00:00",
          "2026-01-02 10:00:00"},
         {"2026-01-03 10:00:00", "", "2026-01-04 10:00:00", ""}},
        {"daily 2 skips days without backups",
         {0, 2, 0, 0},
         {"2026-01-01 09:00:00", "2026-01-05 08:00:00", "2026-01-05 09:00:00",
          "2026-01-09 07:00:00"},
         {"", "", "2026-01-05 09:00:00", "2026-01-09 07:00:00"}},
        {"daily across the spring clock change: 02:00 to 03:00 is one day",
         {0, 3, 0, 0},
         {"2026-03-28 23:59:59", "2026-03-29 01:59:00", "2026-03-29 03:00:00",
          "2026-03-30 00:00:00"},
         {"2026-03-28 23:59:59", "", "2026-03-29 03:00:00", "2026-03-30 00:00:00"}},
        {"daily across the autumn clock change: of equal times the later listed",
         {0, 1, 0, 0},
         {"2026-10-25 01:00:00", "2026-10-25 02:30:00", "2026-10-25 02:30:00"},
         {"", "", "2026-10-25 02:30:00"}},
        {"weekly: ISO weeks start on Monday and span the new year",
         {0, 0, 2, 0},
         {"2025-12-28 10:00:00", "2025-12-29 09:00:00", "2026-01-01 12:00:00",
          "2026-01-04 23:59:59", "2026-01-05 00:00:00"},
         {"", "", "", "2026-01-04 23:59:59", "2026-01-05 00:00:00"}},
        {"weekly 3 reaches the week before",
         {0, 0, 3, 0},
         {"2025-12-28 10:00:00", "2025-12-29 09:00:00", "2026-01-04 23:59:59",
          "2026-01-05 00:00:00"},
         {"2025-12-28 10:00:00", "", "2026-01-04 23:59:59", "2026-01-05 00:00:00"}},
        {"monthly",
         {0, 0, 0, 2},
         {"2026-01-31 23:59:59", "2026-02-01 00:00:00", "2026-02-15 12:00:00",
          "2026-03-01 00:00:00"},
         {"", "", "2026-02-15 12:00:00", "2026-03-01 00:00:00"}},
        {"more periods asked than there are",
         {0, 0, 0, 12},
         {"2026-01-05 00:00:00", "2026-01-06 00:00:00", "2025-11-01 00:00:00"},
         {"", "2026-01-06 00:00:00", "2025-11-01 00:00:00"}},
        {"kept by any rule",
         {1, 0, 2, 2},
         {"2025-11-20 00:00:00", "2025-12-30 00:00:00", "2026-01-06 00:00:00",
          "2026-01-07 00:00:00", "2026-01-12 00:00:00"},
         {"", "2025-12-30 00:00:00", "", "2026-01-07 00:00:00", "2026-01-12 00:00:00"}},
    };
    for (const Case& c : cases) {
        // kept_by_rules returns one flag per input time, in the input's order.
        const std::vector<bool> held = kept_by_rules(c.times, c.rules);
        ASSERT_EQ(held.size(), c.times.size()) << c.what;
        std::vector<std::string> kept;
        for (size_t i = 0; i < held.size(); ++i) kept.push_back(held[i] ? c.times[i] : "");
        EXPECT_EQ(kept, c.kept) << c.what;
    }
}

TEST(KeepRules, IsoWeeksAtYearEnds) {
    // In ISO 8601 weeks the week holding a year's first Thursday is week 01, so days at a year's
    // edge can belong to the neighbouring year's week.
    const std::pair<const char*, const char*> cases[] = {
        {"2026-01-01 00:00:00", "2026-W01"}, {"2027-01-01 12:00:00", "2026-W53"},
        {"2024-12-30 00:00:00", "2025-W01"}, {"2021-01-03 23:59:59", "2020-W53"},
        {"2026-06-15 08:00:00", "2026-W25"}, {"2000-02-29 00:00:00", "2000-W09"},
    };
    for (const auto& [time, week] : cases) EXPECT_EQ(iso_week_of(time), week) << time;
}

// Old backups a keep rule holds survive the expiry; the rest go.
TEST_F(CleanTest, KeepRulesHoldOldBackupsBackFromTheExpiry) {
    add_backup(*repo, "/src", "2001-01-10 00:00:00", {"jan early"});
    add_backup(*repo, "/src", "2001-01-20 00:00:00", {"jan late"});
    add_backup(*repo, "/src", "2001-02-10 00:00:00", {"feb early"});
    add_backup(*repo, "/src", "2001-02-20 00:00:00", {"feb late"});
    add_backup(*repo, "/src", "2001-03-10 00:00:00", {"march"});
    add_backup(*repo, "/src", now_time, {"now"});
    // The keep rules hold the newest backup of each of the two newest months that have any.
    RepoCleanTask clean(own_clean_policy({3, 604800, {0, 0, 0, 2}}));
    run_to_end(clean, repo);
    ASSERT_EQ(clean.result, ok);
    std::vector<std::string> expired;
    for (const BackupInfo& b : clean.outcome.expired) expired.push_back(b.time.str());
    // The two newest months with backups are this one and March 2001.
    EXPECT_EQ(expired, (std::vector<std::string>{"2001-01-10 00:00:00", "2001-01-20 00:00:00",
                                                 "2001-02-10 00:00:00", "2001-02-20 00:00:00"}));
    // March survives through the monthly rule; February's backups expire because February is not
    // among the two newest months.
    EXPECT_TRUE(repo->objects.count(content_id("march")));
    EXPECT_FALSE(repo->objects.count(content_id("feb late")));

    // Re-adding the January backup gives the second run an old backup to decide on.
    add_backup(*repo, "/src", "2001-01-10 00:00:00", {"jan early"});
    // The owner replaces the policy between runs: the next run follows it.
    RepoCleanTask again(clean.policy);
    // last 2 keeps March and now, so only the re-added January backup goes.
    clean.policy->set({3, 604800, {2, 0, 0, 0}});
    run_to_end(again, repo);
    ASSERT_EQ(again.result, ok);
    ASSERT_EQ(again.outcome.expired.size(), 1u);
    EXPECT_EQ(again.outcome.expired[0].time.str(), "2001-01-10 00:00:00");
    EXPECT_EQ(again.outcome.kept_backups, 2u) << "March 2001 and now";
}

TEST_F(CleanTest, NoSweepWhenTheCatalogueListsNothingButPacksHoldObjects) {
    // Objects with no catalogue rows at all: the sweep is refused rather than treating all three
    // as unreachable.
    for (int i = 0; i < 3; ++i) repo->put_text("object of a lost catalogue " + std::to_string(i));
    RepoCleanTask clean;
    run_to_end(clean, repo);
    EXPECT_EQ(clean.result, ok);
    EXPECT_TRUE(clean.outcome.sweep_refused);
    EXPECT_EQ(clean.outcome.removed, 0u);
    EXPECT_EQ(repo->objects.size(), 3u);
}

TEST_F(CleanTest, EmptyRepositoryDoesNothing) {
    RepoCleanTask clean;
    run_to_end(clean, repo);
    EXPECT_EQ(clean.result, ok);
    EXPECT_EQ(clean.outcome.reachable, 0u);
    EXPECT_EQ(clean.outcome.removed, 0u);
    // Even an empty run sends messages, the last of them "0".
    const auto sent = listeners.back().sent_messages();
    ASSERT_FALSE(sent.empty());
    EXPECT_EQ(sent.back().text, "0");
}

// A catalogue whose rows cannot all be read.
class DamagedCatalogue : public test::MemCatalogue {
  public:
    // unreadable starts as a default Id and unlistable as -1; tests set them to an existing backup
    // or task.
    Id unreadable;
    TaskId unlistable = -1;
    Status get_backup(const Id& id, BackupInfo& info) override {
        return id == unreadable ? Status(db_error) : MemCatalogue::get_backup(id, info);
    }
    Status list_backups(TaskId task, IdList& out) override {
        return task == unlistable ? Status(db_error) : MemCatalogue::list_backups(task, out);
    }
};

class DamagedRepo : public MemRepo {
  public:
    // References into the catalogue let a test set the damage through the repo.
    DamagedRepo()
        : MemRepo(std::make_unique<test::MemStore>(), std::make_unique<DamagedCatalogue>()),
          unreadable(static_cast<DamagedCatalogue&>(records).unreadable),
          unlistable(static_cast<DamagedCatalogue&>(records).unlistable) {}
    Id& unreadable;
    TaskId& unlistable;
};

TEST_F(CleanTest, UnreadableRowsAreNeitherExpiredNorLeftToTheSweep) {
    for (int damage = 0; damage < 2; ++damage) {
        SCOPED_TRACE(damage == 0 ? "a backup record" : "a backup list");
        auto damaged = std::make_shared<DamagedRepo>();
        // hidden is the old /src backup, which would expire if it could be read.
        const Id hidden = add_backup(*damaged, "/src", old_time, {"only here"});
        add_backup(*damaged, "/src", now_time, {"kept"});
        add_backup(*damaged, "/junk", old_time, {"junk"});
        damaged->put_text("unreachable anyway");
        // Damage 0 makes that backup's record unreadable; damage 1 makes the whole /src list
        // unreadable.
        if (damage == 0) damaged->unreadable = hidden;
        if (damage == 1) damaged->unlistable = damaged->tasks[0].id;
        const size_t objects = damaged->objects.size();

        RepoCleanTask clean;
        run_to_end(clean, damaged);
        EXPECT_EQ(clean.result, ok);
        // While some backups are unknown, the objects they name cannot be ruled out, so the sweep
        // is skipped and even "unreachable anyway" stays.
        EXPECT_TRUE(clean.outcome.sweep_skipped);
        EXPECT_EQ(damaged->objects.size(), objects)
            << "nothing is swept while some backups are unknown";
        // With the record unreadable it stays beside the newest /src backup, 1 + 1; with the list
        // unreadable, /src's two backups are left as they were.
        EXPECT_EQ(damaged->tasks[0].backups.size(), damage == 0 ? 1u + 1u : 2u)
            << "the unreadable record stays";
        EXPECT_EQ(damaged->tasks.size(), 2u) << "a source's newest backup stays";
    }
}

// Counts as activity the moment the sweep removes its first object.
class BusyStore : public test::MemStore {
  public:
    // Points at the repo's activity counter; BusyRepo sets it on construction.
    std::atomic<uint64_t>* activity = nullptr;
    Status remove(const Id& id) override {
        ++*activity;  // as a backup's lock_shared would
        return MemStore::remove(id);
    }
};

class BusyRepo : public MemRepo {
  public:
    BusyRepo() : MemRepo(std::make_unique<BusyStore>(), std::make_unique<test::MemCatalogue>()) {
        static_cast<BusyStore&>(store).activity = &activity;
    }
};

TEST_F(CleanTest, OtherActivityEndsTheSweepAtTheNextObject) {
    auto busy = std::make_shared<BusyRepo>();
    add_backup(*busy, "/src", now_time, {"kept"});
    for (int i = 0; i < 5; ++i) busy->put_text("orphan " + std::to_string(i));
    RepoCleanTask clean;
    run_to_end(clean, busy);
    EXPECT_EQ(clean.result, ok);
    // The first removal raises activity, so the sweep ends before a second object: one orphan
    // goes, swept_all is false, and 4 + 2 objects remain.
    EXPECT_EQ(clean.outcome.removed, 1u);
    EXPECT_FALSE(clean.outcome.swept_all);
    EXPECT_EQ(busy->objects.size(), 4u + 2u) << "four orphans, the kept file and its listing";
}

// Asks for a stop from inside the mark, when it reads its first listing.
class StoppingStore : public test::MemStore {
  public:
    backup::Task* task = nullptr;
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        // Only a read while the task is Running asks for a stop, and it waits for the state to
        // leave Running before the read goes on.
        if (task && task->state == backup::Task::Running) {
            task->post_stop();
            while (task->state == backup::Task::Running) std::this_thread::yield();
        }
        MemStore::read_raw(buffer, capacity, id);
    }
};

class StoppingRepo : public MemRepo {
  public:
    StoppingRepo()
        : MemRepo(std::make_unique<StoppingStore>(), std::make_unique<test::MemCatalogue>()),
          task(static_cast<StoppingStore&>(store).task) {}
    backup::Task*& task;
};

TEST_F(CleanTest, StopDuringTheMarkEndsStoppedWithNothingRemoved) {
    auto stopping = std::make_shared<StoppingRepo>();
    add_backup(*stopping, "/src", now_time, {"a", "b"});
    // An orphan that a finished sweep would remove; its survival shows the stop came before any
    // removal.
    stopping->put_text("orphan");
    const size_t objects = stopping->objects.size();
    RepoCleanTask clean;
    stopping->task = &clean;
    run_to_end(clean, stopping);
    EXPECT_EQ(clean.result, stopped);
    EXPECT_EQ(stopping->objects.size(), objects);
}

// A volume with no room for the compressed copies.
class FullStore : public test::MemStore {
  public:
    // Throwing rather than returning a status means the task must turn the exception into its
    // disk_full result.
    Status replace_raw(const uint8_t*, uint64_t, const Id&) override {
        throw Exception(disk_full, 0, "test", __LINE__);
    }
};

class FullRepo : public MemRepo {
  public:
    FullRepo() : MemRepo(std::make_unique<FullStore>(), std::make_unique<test::MemCatalogue>()) {}
};

TEST_F(CleanTest, CompressOnAFullVolumeEndsWithDiskFull) {
    auto full = std::make_shared<FullRepo>();
    std::string text;
    while (text.size() < 100000) text += "a line that compresses well\n";
    Node file;
    file.type = kNodeFile, file.name = std::string("t"), file.id = full->put_text(text);
    std::string listing;
    append_listing_line(listing, file);
    BackupInfo info(kFieldAll);
    info.device = std::string("1"), info.path = std::string("/src"), info.time = now_time;
    info.root.type = kNodeDir, info.root.id = full->put_text(listing);
    EXPECT_OK(full->add_backup(info));
    CompressTask compress;
    run_to_end(compress, full);
    EXPECT_EQ(compress.result, disk_full);
    EXPECT_EQ(compress.compressed_backups, 0u);
    // Only the compress field is read back, to see whether the failed run marked the backup.
    BackupInfo after(kFieldCompress);
    ASSERT_EQ(full->get_backup(backup_id(full->tasks[0].backups[0]), after), ok);
    EXPECT_EQ(after.compress, 0) << "left for the next run";
}

TEST_F(CleanTest, CompressMarksEachBackupOnceAndRunsTheSyncTask) {
    std::string text;
    while (text.size() < 100000) text += "a line that compresses well\n";
    Node file;
    file.type = kNodeFile, file.name = std::string("t"), file.id = repo->put_text(text);
    std::string listing;
    append_listing_line(listing, file);
    // Both backups name the same file and listing objects.
    for (const std::string& time : {old_time, now_time}) {
        BackupInfo info(kFieldAll);
        info.device = std::string("1"), info.path = std::string("/src"), info.time = time;
        info.root.type = kNodeDir, info.root.id = repo->put_text(listing);
        EXPECT_OK(repo->add_backup(info));
    }
    // A sync task that only counts its runs.
    struct Counting : backup::Task {
        Counting() : Task("sync", Interval{}) {}
        void run() override { ++runs; }
        std::atomic<int> runs{0};
    } sync;
    test::RecordingListener sync_listener;
    // Subscribing lets the test wait for the sync task's own Idle events.
    const TaskEvents::Subscription sync_followed = sync.subscribe(sync_listener);

    CompressTask compress;
    compress.sync_task = &sync;
    run_to_end(compress, repo);
    EXPECT_EQ(compress.result, ok);
    EXPECT_EQ(compress.compressed_backups, 2u);
    // The header of the stored file object now says compressed.
    EXPECT_EQ(ObjectHeader::parse(repo->objects.at(file.id).data()).compressed, 1);
    for (const auto& t : repo->tasks)
        for (const auto& b : t.backups) EXPECT_EQ(b.compress, 1);
    ASSERT_TRUE(sync_listener.wait_for(Task::Idle));

    // A copy of all objects, for comparison after the second run.
    const auto before = repo->objects;
    CompressTask again;
    again.sync_task = &sync;
    run_to_end(again, repo);
    EXPECT_EQ(again.compressed_backups, 0u);
    EXPECT_EQ(repo->objects, before) << "a marked backup is not touched";
    ASSERT_TRUE(sync_listener.wait_for(Task::Idle, 2))
        << "the sync task runs even when nothing was compressed";
}

}  // namespace
}  // namespace backup
