// The replication task over a pool of in-memory peers: how many copies it
// makes and when a backup leaves the pending set, the surplus, the
// fetch-back of own backups only peers hold, and a holder with a damaged
// copy that must never serve its bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>

#include "src/replication/net_sync_task.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

// A peer whose catalogue cannot be asked at all (an unreachable machine).
class DeadCatalogue : public MemCatalogue {
  public:
    Status get_backup(const Id&, BackupInfo&) override { throw std::runtime_error("connect"); }
    Status list_tasks(const rtl::U8String&, TaskIdList&) override {
        throw std::runtime_error("connect");
    }
};

// A peer that takes objects but whose link fails before the record.
class BrokenStore : public MemStore {
  public:
    void commit() override { throw std::runtime_error("write"); }
};

class NetSyncTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!has_installation_identity())
            set_installation_identity({rtl::U8String("org"), kOwnMachine, test_installation_key()});
        setenv("TZ", "UTC", 1);
        tzset();
    }

    std::shared_ptr<MemRepo> add_peer(const std::string& machine) {
        auto repo = std::make_shared<MemRepo>(kOwnMachine);
        pool.push_back({rtl::U8String(machine), repo});
        return repo;
    }
    std::shared_ptr<MemRepo> add_peer(const std::string& machine, std::unique_ptr<MemStore> store,
                                      std::unique_ptr<MemCatalogue> catalogue) {
        auto repo = std::make_shared<MemRepo>(std::move(store), std::move(catalogue), kOwnMachine);
        pool.push_back({rtl::U8String(machine), repo});
        return repo;
    }

    std::unique_ptr<NetSyncTask> make_task(std::time_t now) {
        NetSyncTask::Options options;
        options.peers = [this] { return pool; };
        options.now = [now] { return now; };
        options.own_repository = [this] { return own; };
        options.key = test_installation_key();
        return std::make_unique<NetSyncTask>(std::move(options));
    }

    // Runs the task once more, whatever its schedule says.
    static int32_t run(NetSyncTask& task) {
        if (task.state.load() != Task::Idle) Task::stop_all();
        task.last_time = 0;
        return run_and_wait(task, nullptr).code();
    }

    // A small backup (two files, a sub-folder) of this installation.
    Id add_backup(Repository& repo, const std::string& tag) {
        const Node sub = dir_node(repo, "sub", {file_node(repo, "c.txt", "deep " + tag)});
        BackupInfo info(kFieldAll);
        info.device = kOwnMachine, info.path = "/data/" + tag,
        info.time = local_time_of(std::time(nullptr));
        info.root = dir_node(repo, tag, {file_node(repo, "a.txt", "first file of " + tag), sub});
        EXPECT_EQ(repo.add_backup(info), ok);
        repo.commit();
        return backup_id(info);
    }

    // 2026-12-16 is a Wednesday: 17:05 is outside the full pass, 11:00 inside.
    static std::time_t wednesday(int hour, int minute) {
        std::tm tm{};
        tm.tm_year = 2026 - 1900, tm.tm_mon = 11, tm.tm_mday = 16, tm.tm_hour = hour,
        tm.tm_min = minute;
        return timegm(&tm);
    }

    Scheduler scheduler;
    std::shared_ptr<MemRepo> own = std::make_shared<MemRepo>(kOwnMachine);
    PeerPool pool;
};

Node root_of(Repository& repo, const Id& backup) {
    BackupInfo info(kFieldRoot);
    EXPECT_EQ(repo.get_backup(backup, info), ok);
    return info.root;
}

size_t holder_count(const PeerPool& pool, const Id& backup) {
    size_t n = 0;
    for (const PeerRepo& peer : pool) n += has_backup(*peer.repo, backup) ? 1 : 0;
    return n;
}

TEST_F(NetSyncTest, CopiesUntilThreeHoldersAndKeepsPendingUntilThen) {
    struct Case {
        const char* name;
        size_t peers, holding;  // the first `holding` peers hold the backup before the run
        size_t held_after;
        bool still_pending;
    };
    const Case cases[] = {
        {"no peers: stays pending", 0, 0, 0, true},
        {"one peer: copied, stays pending", 1, 0, 1, true},
        {"four peers, two holders: one copy, done", 4, 2, 3, false},
        {"six peers, none holding: three copies, done", 6, 0, 3, false},
        {"seven holders: two asked to delete", 7, 7, 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pool.clear();
        own = std::make_shared<MemRepo>(kOwnMachine);
        const Id backup = add_backup(*own, c.name);
        for (size_t i = 0; i < c.peers; ++i) {
            auto peer = add_peer(std::to_string(i + 2));
            if (i < c.holding) add_backup(*peer, c.name);
        }
        auto task = make_task(wednesday(17, 5));
        task->queue(backup);
        ASSERT_EQ(run(*task), ok);
        EXPECT_EQ(holder_count(pool, backup), c.held_after);
        EXPECT_EQ(task->pending().count(backup), c.still_pending ? 1u : 0u);
        for (const PeerRepo& peer : pool) {
            if (has_backup(*peer.repo, backup)) {
                EXPECT_EQ(first_incomplete(*own, *peer.repo, root_of(*own, backup)), "");
            }
        }
        // A second run finds the same holders and copies nothing more.
        if (c.still_pending) {
            ASSERT_EQ(run(*task), ok);
            EXPECT_EQ(holder_count(pool, backup), c.held_after);
            EXPECT_EQ(task->pending().count(backup), 1u);
        }
    }
}

// Installations that hear the same peers in the same order still prefer
// different ones: the copies of many installations spread over the peers
// instead of all landing on the first three of the table.
TEST_F(NetSyncTest, EachInstallationPrefersPeersOfItsOwn) {
    constexpr int kInstallations = 40;
    for (int p = 0; p < kInstallations; ++p) add_peer(std::to_string(200 + p));
    std::vector<Id> backups;
    for (int i = 0; i < kInstallations; ++i) {
        own = std::make_shared<MemRepo>(rtl::U8String(std::to_string(300 + i)));
        backups.push_back(add_backup(*own, "b" + std::to_string(i)));
        auto task = make_task(wednesday(17, 5));
        task->queue(backups.back());
        ASSERT_EQ(run(*task), ok);
        ASSERT_EQ(holder_count(pool, backups.back()), NetSyncTask::kMinCopies);
    }
    size_t busiest = 0;
    for (const PeerRepo& peer : pool) {
        size_t held = 0;
        for (const Id& backup : backups) held += has_backup(*peer.repo, backup) ? 1 : 0;
        busiest = std::max(busiest, held);
    }
    // Three copies each: 120 over 40 peers, 3 on average.
    EXPECT_LE(busiest, 10u);
}

// Counts the runs that ended (the task went back to Scheduled).
class RunsEnded : public TaskListener {
  public:
    void on_state(Task&, const TaskSnapshot& snapshot) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (snapshot.state == Task::Scheduled) ++ended_;
        changed_.notify_all();
    }
    bool wait_for(int runs) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_ >= runs; });
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int ended_ = 0;
};

// A peer store that calls `on_commit` once, at the end of the first copy
// it receives: while the replication's pending pass is under way.
class StoreCallingBack : public MemStore {
  public:
    explicit StoreCallingBack(std::function<void()> on_commit) : on_commit_(std::move(on_commit)) {}
    void commit() override {
        MemStore::commit();
        if (on_commit_) std::exchange(on_commit_, nullptr)();
    }

  private:
    std::function<void()> on_commit_;
};

// A backup that ends while a run is under way (its "run now" is ignored
// then) is replicated by a run right after, not at the next day's run.
TEST_F(NetSyncTest, ABackupQueuedDuringARunGetsARunOfItsOwn) {
    const Id first = add_backup(*own, "first");
    const Id second = add_backup(*own, "second");
    auto task = make_task(wednesday(17, 5));
    // As the agent does when a backup ends: queue it and ask for a run.
    add_peer("2",
             std::make_unique<StoreCallingBack>([&] {
                 task->queue(second);
                 task->post_run_now();
             }),
             std::make_unique<MemCatalogue>());
    add_peer("3");
    add_peer("4");
    RunsEnded runs;
    const TaskEvents::Subscription following = task->subscribe(runs);
    task->queue(first);
    task->start();
    ASSERT_TRUE(runs.wait_for(1));
    EXPECT_EQ(holder_count(pool, first), 3u);
    EXPECT_TRUE(runs.wait_for(2));
    EXPECT_EQ(holder_count(pool, second), 3u);
    Task::stop_all();
}

TEST_F(NetSyncTest, PeersThatFailAreSkipped) {
    const Id backup = add_backup(*own, "x");
    add_peer("2", std::make_unique<MemStore>(), std::make_unique<DeadCatalogue>());
    auto broken = add_peer("3", std::make_unique<BrokenStore>(), std::make_unique<MemCatalogue>());
    add_peer("4");
    add_peer("5");
    add_peer("6");
    auto task = make_task(wednesday(17, 5));
    task->queue(backup);
    ASSERT_EQ(run(*task), ok);
    EXPECT_FALSE(has_backup(*broken, backup));  // its objects may stay, never its record
    EXPECT_EQ(holder_count(PeerPool(pool.begin() + 2, pool.end()), backup), 3u);
    EXPECT_TRUE(task->pending().empty());
}

TEST_F(NetSyncTest, FullPassOnlyInsideItsWindow) {
    const Id backup = add_backup(*own, "not queued");
    for (int i = 0; i < 3; ++i) add_peer(std::to_string(i + 2));
    auto task = make_task(wednesday(17, 5));
    ASSERT_EQ(run(*task), ok);
    EXPECT_EQ(holder_count(pool, backup), 0u);
    task = make_task(wednesday(11, 0));
    ASSERT_EQ(run(*task), ok);
    EXPECT_EQ(holder_count(pool, backup), 3u);
    // The run placed its successor at the next run time.
    EXPECT_EQ(task->interval.seconds, 23u * 3600);
}

TEST_F(NetSyncTest, FetchesBackOwnBackupsOnlyPeersHold) {
    auto peer = add_peer("2");
    const Id lost = add_backup(*peer, "lost");
    BackupInfo theirs(kFieldAll);
    theirs.device = kOtherMachine, theirs.path = "/theirs",
    theirs.time = local_time_of(std::time(nullptr));
    theirs.root = file_node(*peer, "theirs.txt", "another machine's file");
    ASSERT_EQ(peer->add_backup(theirs), ok);
    auto task = make_task(wednesday(17, 5));
    ASSERT_EQ(run(*task), ok);
    ASSERT_TRUE(has_backup(*own, lost));
    EXPECT_FALSE(has_backup(*own, backup_id(theirs)));
    EXPECT_EQ(first_incomplete(*peer, *own, root_of(*peer, lost)), "");
    EXPECT_EQ(task->fetched_back.load(), 1u);
}

// Flips one byte inside the first file's envelope (not in its last cipher
// block, which the tag covers): the damage only the content check sees.
Id damage_first_file(MemRepo& peer, const Id& backup) {
    BackupInfo info(kFieldRoot);
    EXPECT_EQ(peer.get_backup(backup, info), ok);
    const Id file = peer.read_listing(info.root.id).front().id;
    std::vector<uint8_t>& envelope = peer.objects.at(file);
    EXPECT_GE(envelope.size(), kHeaderSize + 32);
    envelope[kHeaderSize + 3] ^= 0x01;
    return file;
}

TEST_F(NetSyncTest, ADamagedHolderNeverServesItsBytes) {
    auto damaged = add_peer("2");
    auto sound = add_peer("3");
    const Id lost = add_backup(*damaged, "lost");
    ASSERT_EQ(add_backup(*sound, "lost"), lost);
    const Id bad_file = damage_first_file(*damaged, lost);

    auto task = make_task(wednesday(17, 5));
    ASSERT_EQ(run(*task), ok);
    ASSERT_TRUE(has_backup(*own, lost));
    for (const auto& [id, envelope] : own->objects) EXPECT_EQ(envelope, sound->objects.at(id));
    Node root = root_of(*own, lost);
    ASSERT_EQ(own->find_in_tree(root, rtl::U8String("a.txt")), ok);
    uint8_t text[64];
    uint64_t length = sizeof text;
    own->read_content(text, length, root.id);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(text), length), "first file of lost");

    // With the damaged holder alone, nothing of it is kept and the backup stays missing.
    own = std::make_shared<MemRepo>(kOwnMachine);
    pool.erase(pool.begin() + 1);
    task = make_task(wednesday(17, 5));
    ASSERT_EQ(run(*task), ok);
    EXPECT_FALSE(has_backup(*own, lost));
    EXPECT_EQ(own->objects.count(bad_file), 0u);
    EXPECT_EQ(own->objects.count(root_of(*damaged, lost).id), 0u);
    for (const auto& [id, envelope] : own->objects) EXPECT_EQ(envelope, damaged->objects.at(id));
    EXPECT_EQ(task->fetched_back.load(), 0u);
}

}  // namespace
}  // namespace backup::test
