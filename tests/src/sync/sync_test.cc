// Copying backups between two repository folders: what is selected, what
// travels, the records written, and copies cut short then completed.
#include <gtest/gtest.h>

#include <algorithm>
#include <system_error>

#include "src/repository/local_repo.h"
#include "src/sync/backup_selection.h"
#include "src/sync/copy_backup.h"
#include "src/sync/repo_sync_task.h"
#include "src/sync/repo_to_usb_task.h"
#include "src/sync/tree_copy.h"
#include "tests/src/mem_repo.h"
#include "tests/src/sync/stopping_repo.h"
#include "tests/src/mem_repo.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

using SyncTest = SyncFixture;

// A sync run from `first` to `second` (and back with both_ways).
struct SyncRun {
    // The code run_and_wait returned for the task, compared with ok or with the failure code a
    // test expects.
    int32_t result;
    // Read from the task once it has ended: the backups it copied and its two progress counters. A
    // run that selects nothing must leave both counters at zero; a run that moves objects must end
    // with them equal.
    uint64_t copied, total_count, done_count;
};

// Runs one RepoSyncTask to its end, with `from` as its repository and `to` as its peer, under a
// listener of its own, and hands back its result and counters. Each call builds a fresh task, so
// no counter carries over from one run to the next.
SyncRun sync(const std::shared_ptr<Repository>& from, const std::shared_ptr<Repository>& to,
             bool both_ways) {
    RepoSyncTask task(rtl::U8String(), rtl::U8String(), both_ways);
    task.repo = from;
    task.peer_repo = to;
    RecordingListener listener;
    const int32_t result = run_and_wait(task, &listener).code();
    return {result, task.copied_backups, task.total_count, task.done_count};
}

// Each case starts from two freshly created folders and lets arrange fill them; arrange may run a
// sync of its own. The test then measures one more sync and checks what arrived, what stayed
// behind, and that a further run copies nothing.
TEST_F(SyncTest, SelectsAndCopiesOnlyWhatTheOtherSideNeeds) {
    struct Case {
        const char* name;
        bool both_ways;
        // Builds the repositories; returns the backups the run must bring
        // to the second repository (or, both ways, to the first).
        std::function<void(SyncTest&, std::vector<Id>& into_second, std::vector<Id>& never,
                           std::vector<Id>& into_first)>
            arrange;
        // The backups that the measured run reports as copied, not counting any copies made inside
        // arrange.
        uint64_t copied;
        bool objects_move;  // false: the run only reads records
    };
    const Case cases[] = {
        {"already complete and compressed", false,
         [](SyncTest& t, auto& into_second, auto&, auto&) {
             // The backup is copied in its compressed form before the measured run, so that run
             // finds nothing to do: it copies 0 backups and moves no object.
             into_second.push_back(add_tree_backup(*t.first, kOwnMachine, "one", t.now));
             t.compress(t.first);
             ASSERT_EQ(sync(t.first, t.second, false).copied, 1u);
         },
         0, false},
        {"compressed after an uncompressed copy", false,
         [](SyncTest& t, auto& into_second, auto&, auto&) {
             // The backup is copied while still uncompressed and then compressed at the source, so
             // the measured run copies it again: 1 backup, and objects move.
             into_second.push_back(add_tree_backup(*t.first, kOwnMachine, "two", t.now));
             ASSERT_EQ(sync(t.first, t.second, false).copied, 1u);
             t.compress(t.first);
         },
         1, true},
        {"about to expire", false,
         [](SyncTest& t, auto&, auto& never, auto&) {
             // Stamped with the fixture's old time, so the backup falls before the cutoff and is
             // never selected.
             never.push_back(add_tree_backup(*t.first, kOwnMachine, "old", t.old));
         },
         0, false},
        {"another device's", false,
         [](SyncTest& t, auto&, auto& never, auto&) {
             // Recorded under the other machine's device, so a sync run by this machine leaves it
             // where it is.
             never.push_back(add_tree_backup(*t.first, kOtherMachine, "theirs", t.now));
         },
         0, false},
        {"both ways", true,
         [](SyncTest& t, auto& into_second, auto&, auto& into_first) {
             // One backup on each side; with both_ways set, the run copies each one across, 2 in
             // all.
             into_second.push_back(add_tree_backup(*t.first, kOwnMachine, "here", t.now));
             into_first.push_back(add_tree_backup(*t.second, kOwnMachine, "there", t.now));
         },
         2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The repositories are released before their folders are deleted, and SetUp then opens
        // both folders anew. This way no case sees objects or records left by the one before.
        first.reset(), second.reset();
        TearDown();
        std::filesystem::remove_all(dir.file("first"));
        std::filesystem::remove_all(dir.file("second"));
        SetUp();
        std::vector<Id> into_second, never, into_first;
        c.arrange(*this, into_second, never, into_first);
        // Counted after arrange, so objects written by a sync inside arrange are not taken for
        // objects moved by the measured run.
        const uint64_t objects_before = object_count(*second);
        const SyncRun run = sync(first, second, c.both_ways);
        EXPECT_EQ(run.result, ok);
        EXPECT_EQ(run.copied, c.copied);
        if (!c.objects_move) {
            EXPECT_EQ(run.total_count, 0u) << "nothing selected, nothing counted";
            EXPECT_EQ(run.done_count, 0u);
            EXPECT_EQ(object_count(*second), objects_before);
        } else {
            EXPECT_EQ(run.done_count, run.total_count) << "the counting phase saw every node";
        }
        for (const Id& id : never) EXPECT_FALSE(has_backup(*second, id));
        // Checks both directions with one body: each tuple pairs the backups expected to arrive
        // with their source and their destination. In the one-way cases into_first stays empty.
        for (const auto& [ids, from, to] :
             {std::tuple{into_second, first, second}, std::tuple{into_first, second, first}}) {
            for (const Id& id : ids) {
                // Both flags are overwritten below, because the two ASSERTs before the comparison
                // prove that each record is readable.
                uint8_t there = 9, here = 9;
                ASSERT_TRUE(has_backup(*to, id));
                ASSERT_TRUE(has_backup(*from, id, &here));
                // Its result is not checked here, since the ASSERT above has already proven the
                // record present.
                has_backup(*to, id, &there);
                EXPECT_EQ(there, here) << "the compress flag travels";
                const Node root = root_of(*from, id);
                EXPECT_TRUE(holds_subtree(*from, *to, root));
                // Every object stored as short as the source has it.
                std::vector<Id> objects;
                collect_objects(*from, root, objects);
                // Equal stored lengths show that each object's envelope arrives as the source
                // holds it, whether compressed or not.
                for (const Id& object : objects)
                    EXPECT_EQ(stored_length(*to, object), stored_length(*from, object));
            }
        }
        // Run again straight after, every case must copy nothing, whatever the measured run did.
        EXPECT_EQ(sync(first, second, c.both_ways).copied, 0u) << "a second run finds nothing";
    }
}

// The cutoff is the copying task's own clean policy (its owner's): a backup
// two months old goes under three months and stays behind under one.
TEST_F(SyncTest, TheCutoffFollowsTheTasksCleanPolicy) {
    // 61 days of 86400 seconds, 5,270,400 seconds back: longer than one month and shorter than
    // three.
    const std::string two_months_ago = local_time_of(std::time(nullptr) - 61 * 86400);
    const Id backup = add_tree_backup(*first, kOwnMachine, "mid", two_months_ago);
    // The order matters. The one-month run must leave the backup behind, so the three-month run
    // that follows still finds it missing from second and copies it. In the other order the backup
    // would already be there when the one-month run checks.
    for (const uint32_t months : {1u, 3u}) {
        SCOPED_TRACE(months);
        RepoSyncTask task(rtl::U8String(), rtl::U8String(), false);
        task.clean_policy = own_clean_policy({months, 604800});
        task.repo = first;
        task.peer_repo = second;
        RecordingListener listener;
        ASSERT_EQ(run_and_wait(task, &listener).code(), ok);
        // The task's own clean_policy decides the cutoff: only the three-month policy lets the
        // two-month-old backup through.
        EXPECT_EQ(has_backup(*second, backup), months == 3);
    }
}

TEST_F(SyncTest, TheCompressedFormReplacesOnlyShorterEnvelopes) {
    const Id backup = add_tree_backup(*first, kOwnMachine, "shrink", now);
    // The first copy carries the uncompressed envelopes; their lengths on second are recorded
    // before the source is compressed.
    ASSERT_EQ(sync(first, second, false).copied, 1u);
    const Node root = root_of(*first, backup);
    std::vector<Id> objects;
    collect_objects(*first, root, objects);
    std::map<Id, uint64_t> before;
    for (const Id& id : objects) before[id] = stored_length(*second, id);
    compress(first);
    // Once compressed, the source backup counts as one backup to copy again, as in the cases
    // table.
    ASSERT_EQ(sync(first, second, false).copied, 1u);
    size_t shrunk = 0, kept = 0;
    for (const Id& id : objects) {
        const uint64_t after = stored_length(*second, id);
        // The destination keeps whichever form is shorter. For example, an object stored in 6000
        // bytes that the source now holds in 1500 ends at 1500 on second, while one whose source
        // form is no shorter keeps its old length.
        EXPECT_EQ(after, std::min(before[id], stored_length(*first, id)));
        // Each object counts either as shrunk, when its envelope got shorter, or as kept; both
        // counts must be above zero.
        after < before[id] ? ++shrunk : ++kept;
    }
    EXPECT_GT(shrunk, 0u) << "compressible leaves and listings";
    EXPECT_GT(kept, 0u) << "the index of the large file stays uncompressed";
    EXPECT_EQ(RepoCheck(*second, {}).run().sound(), true);
}

// Stops a run once the destination took `stop_after` envelopes, checks what
// the stop left, and completes the copy with a second run.
template <class MakeTask>
void stop_then_complete(SyncTest& t, MakeTask make_task, uint64_t stop_after) {
    const Id backup = add_tree_backup(*t.first, kOwnMachine, "cut", t.now);
    const Node root = t.root_of(*t.first, backup);
    {
        // Wraps second so the copy stops after stop_after envelopes. The wrapper gets a raw
        // pointer to the task it stops, set before the run; both objects live only in this block.
        auto stopping = std::make_shared<StoppingRepo>(t.second, stop_after);
        auto task = make_task(stopping);
        stopping->task = task.get();
        // The stopped run returns stopped, neither ok nor a failure code.
        EXPECT_EQ(SyncTest::run(*task), stopped);
        // A stop takes effect between entries: a large file ends first.
        EXPECT_GE(stopping->writes, stop_after);
    }
    // Checked on second itself, after the wrapper and the task are gone at the end of the block.
    EXPECT_FALSE(has_backup(*t.second, backup)) << "no record of an unfinished copy";
    EXPECT_FALSE(t.second->exists(root.id)) << "the top listing comes last";
    EXPECT_EQ(first_incomplete(*t.first, *t.second, root), "")
        << "an object present without its subtree";
    // The second run writes straight to second, with no wrapper, and must add everything the
    // stopped run left out.
    auto task = make_task(t.second);
    EXPECT_EQ(SyncTest::run(*task), ok);
    EXPECT_TRUE(has_backup(*t.second, backup));
    EXPECT_TRUE(holds_subtree(*t.first, *t.second, root));
    EXPECT_TRUE(RepoCheck(*t.second, {}).run().sound());
}

TEST_F(SyncTest, AStoppedSyncLeavesNoHalfTreeAndTheNextRunCompletesIt) {
    // After a small file, inside the large one, after the sub-folder.
    for (const uint64_t after : {1, 3, 6}) {
        SCOPED_TRACE(after);
        // For each stop point the factory builds a task twice: once writing through the stopping
        // wrapper, once writing to second directly.
        stop_then_complete(
            *this,
            [&](std::shared_ptr<Repository> to) {
                auto task = std::make_unique<RepoSyncTask>(rtl::U8String(), rtl::U8String(), false);
                task->repo = first, task->peer_repo = std::move(to);
                return task;
            },
            after);
        // The folders are emptied and reopened, so the next stop point starts with nothing copied.
        first.reset(), second.reset();
        std::filesystem::remove_all(dir.file("first"));
        std::filesystem::remove_all(dir.file("second"));
        SetUp();
    }
}

TEST_F(SyncTest, TheCopyToAVolumeTakesTheDefaultRepositoryAndStopsCleanly) {
    // RepoToUsbTask is given only its destination; its source is the default repository, set here
    // to first.
    set_default_locator(first->locator());
    stop_then_complete(
        *this, [&](std::shared_ptr<Repository> to) { return std::make_unique<RepoToUsbTask>(to); },
        2);
    // stop_then_complete checks only with EXPECT, so this reset is always reached and later tests
    // do not see first as the default.
    set_default_locator("");
}

TEST_F(SyncTest, AVolumePulledOutMidCopyFailsTheRunAndTheNextMountCompletesIt) {
    set_default_locator(first->locator());
    const Id backup = add_tree_backup(*first, kOwnMachine, "pulled", now);
    const Node root = root_of(*first, backup);
    // The run stops after 3 envelopes, like the other stops, but with pulled_out set the stop
    // stands for a volume removed mid-copy. The run must then report os_error rather than stopped.
    auto pulled = std::make_shared<StoppingRepo>(second, 3);
    pulled->pulled_out = true;
    RepoToUsbTask cut(pulled);
    EXPECT_EQ(run(cut), os_error) << "a copy that could not finish is no success";
    EXPECT_FALSE(has_backup(*second, backup));
    EXPECT_EQ(first_incomplete(*first, *second, root), "");
    // A new task on second itself, as after the volume is mounted again, copies the one backup.
    RepoToUsbTask next(second);
    EXPECT_EQ(run(next), ok);
    EXPECT_EQ(next.copied_backups, 1u);
    EXPECT_TRUE(RepoCheck(*second, {}).run().sound());
    set_default_locator("");
}

TEST_F(SyncTest, RecordsAreWrittenOnlyAfterTheirObjectsAreCommitted) {
    set_default_locator(first->locator());
    const struct {
        const char* name;
        std::function<std::unique_ptr<TaskEx>(std::shared_ptr<Repository>)> make;
    } cases[] = {
        {"sync",
         [&](std::shared_ptr<Repository> to) {
             auto task = std::make_unique<RepoSyncTask>(rtl::U8String(), rtl::U8String(), false);
             task->repo = first, task->peer_repo = std::move(to);
             return task;
         }},
        {"copy to a volume",
         [](std::shared_ptr<Repository> to) { return std::make_unique<RepoToUsbTask>(to); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case adds a backup under its own path. The second case therefore has a new backup
        // to copy, while second already holds the first case's.
        add_tree_backup(*first, kOwnMachine, c.name, now);
        // With 0 the wrapper serves here for its journal of operations, and the run is still
        // expected to end ok.
        auto journaled = std::make_shared<StoppingRepo>(second, 0);
        auto task = c.make(journaled);
        ASSERT_EQ(run(*task), ok);
        const std::string& j = journaled->journal;
        // At least one record must be written, or the loop below would prove nothing.
        ASSERT_NE(j.find('r'), std::string::npos) << j;
        // For each 'r' in the journal, the nearest 'c' before it must come after the nearest 'w'
        // before it. For example, "wwcr" passes, while "wcwr" fails because its last write follows
        // its commit.
        for (size_t at = j.find('r'); at != std::string::npos; at = j.find('r', at + 1)) {
            const size_t last_write = j.rfind('w', at);
            const size_t commit = j.rfind('c', at);
            EXPECT_TRUE(commit != std::string::npos &&
                        (last_write == std::string::npos || commit > last_write))
                << "a record before the commit of its objects: " << j;
        }
    }
    set_default_locator("");
}

TEST_F(SyncTest, CopyBackupCopiesOneBackupWhateverTheDestinationHolds) {
    const Id wanted = add_tree_backup(*first, kOwnMachine, "one", now);
    const Id other = add_tree_backup(*first, kOwnMachine, "two", now);
    compress(first);
    Status status = failed;
    struct Holder : TaskEx {  // runs its queued items, as the LAN synchronisation does
        Holder() : TaskEx("holder", Interval{}) {}
    };
    Holder holder;
    holder.repo = first;
    // copy_backup runs as an item queued on the holder task and hands its status out through the
    // captured variable.
    holder.queue_item([&] { status = copy_backup(holder, wanted, *first, *second); });
    ASSERT_EQ(run(holder), ok);
    EXPECT_EQ(status, ok);
    uint8_t compressed = 0;
    EXPECT_TRUE(has_backup(*second, wanted, &compressed));
    // The source was compressed before the copy, so the record's compress flag arrives as 1.
    EXPECT_EQ(compressed, 1) << "the envelopes are the compressed ones";
    // Only the named backup moves, although other is just as new and from the same device.
    EXPECT_FALSE(has_backup(*second, other));
    EXPECT_TRUE(RepoCheck(*second, {}).run().sound());

    holder.repo = first;  // each run lets its repository go
    // Copying an Id that names no backup in first must report not_found.
    holder.queue_item([&] { status = copy_backup(holder, Id(), *first, *second); });
    ASSERT_EQ(run(holder), ok);
    EXPECT_EQ(status, not_found) << "an unknown backup copies nothing";
}

TEST_F(SyncTest, AListingThatCannotBeReadKeepsItsFolderAndTheRecordOut) {
    const Id backup = add_tree_backup(*first, kOwnMachine, "broken", now);
    const Node root = root_of(*first, backup);
    // Finds the entry named sub in the root listing. The remove below takes away its object, so
    // that folder can no longer be read.
    Node sub;
    for (const Node& n : first->read_listing(root.id))
        if (n.name.str() == "sub") sub = n;
    ASSERT_EQ(first->remove(sub.id), ok);
    first->commit();
    // The run must copy no backup and return a failure, even though other parts of the tree can
    // still travel.
    const SyncRun run = sync(first, second, false);
    EXPECT_EQ(run.copied, 0u);
    EXPECT_NE(run.result, ok) << "the run says a backup could not be copied";
    EXPECT_FALSE(has_backup(*second, backup));
    // The root listing is held back because one of its entries, sub, could not be copied whole.
    EXPECT_FALSE(second->exists(root.id)) << "a folder whose entries are not all there";
    // The top-level files still arrive complete: the walk goes on past the broken folder.
    for (const Node& n : first->read_listing(root.id))
        if (n.type == kNodeFile) {
            EXPECT_TRUE(holds_subtree(*first, *second, n)) << n.name.str();
        }
}

// Selecting from a source list that does not read fails: an empty selection
// would end the copy as a success that copied nothing.
TEST(SyncSelectionTest, AnUnreadableListFailsTheSelection) {
    struct Unreadable : MemCatalogue {
        bool tasks_fail = false;
        Status list_tasks(const rtl::U8String& device, TaskIdList& out) override {
            if (tasks_fail) return Status(db_error, 0, "cannot read the sources");
            return MemCatalogue::list_tasks(device, out);
        }
    };
    // A reference is kept before ownership passes to the MemRepo, so tasks_fail can be switched on
    // after the repository is built.
    auto owned = std::make_unique<Unreadable>();
    Unreadable& catalogue = *owned;
    MemRepo source(std::make_unique<MemStore>(), std::move(owned));
    MemRepo destination;
    BackupInfo info(kFieldAll);
    info.device = source.machine(), info.path = std::string("/src");
    info.time = std::string("2026-12-01 00:00:00");
    ASSERT_EQ(source.add_backup(info), ok);
    // The backup's time lies after the cutoff, so while the list still reads, one backup is
    // selected.
    EXPECT_EQ(select_backups(source, destination, source.machine(), "2026-01-01").size(), 1u);
    catalogue.tasks_fail = true;
    // Once the list fails, select_backups throws instead of returning an empty selection.
    EXPECT_THROW(select_backups(source, destination, source.machine(), "2026-01-01"), Exception);
}

// A catalogue whose listing fails: a copy then selects nothing and would
// report success without ever having looked.
class UnlistableCatalogue : public MemCatalogue {
  public:
    // Fails on every call, whatever the device.
    Status list_tasks(const rtl::U8String&, TaskIdList&) override {
        return Status(db_error, 0, "the catalogue is locked");
    }
};

TEST_F(SyncTest, ACatalogueThatCannotBeListedFailsTheSyncWithItsWords) {
    const auto source = std::make_shared<MemRepo>(
        std::make_unique<MemStore>(), std::make_unique<UnlistableCatalogue>(), kOwnMachine);
    try {
        // The returned selection is discarded; reaching the next line would mean no exception was
        // thrown.
        static_cast<void>(select_backups(*source, *second, kOwnMachine, "2000-01-01 00:00:00"));
        FAIL() << "an unlisted catalogue selected nothing as if it were empty";
    } catch (const Exception& e) {
        // The exception keeps the catalogue's db_error code, and its text holds both the
        // selection's own words and the catalogue's message.
        EXPECT_EQ(e.code(), db_error);
        EXPECT_NE(std::string(e.what()).find("cannot list the tasks"), std::string::npos)
            << e.what();
        EXPECT_NE(std::string(e.what()).find("the catalogue is locked"), std::string::npos)
            << e.what();
    }
    // The same catalogue makes a whole sync run end with db_error.
    const SyncRun run = sync(source, second, false);
    EXPECT_EQ(run.result, db_error) << "the run reports the failed listing";
}

TEST_F(SyncTest, AForeignFailureOfOneObjectIsCountedAndTheWalkGoesOn) {
    const Node root = root_of(*first, add_tree_backup(*first, kOwnMachine, "tree", now));
    struct Holder : TaskEx {
        Holder() : TaskEx("holder", Interval{}) {}
    };
    Holder holder;
    holder.repo = first;
    Status walked = ok;
    std::vector<std::string> visited;
    holder.queue_item([&] {
        // walk_children_first calls the callback for the nodes of the tree. Here the callback
        // throws a std::system_error at a.txt instead of returning a Status.
        walked = walk_children_first(holder, root, *first, [&](const Node& node) -> Status {
            visited.push_back(node.name.str());
            // What a peer's dropped connection raises below the copier.
            if (node.name.str() == "a.txt")
                throw std::system_error(ECONNRESET, std::system_category(), "read");
            return ok;
        });
    });
    // The holder's run still ends ok; the failure shows only in the status the walk returns.
    ASSERT_EQ(run(holder), ok) << "the walk itself ended";
    EXPECT_EQ(walked, failed);
    // The status keeps the exception's text, which begins with the "read" argument given to
    // std::system_error.
    EXPECT_NE(walked.message().find("read: "), std::string::npos) << walked;
    // The entries after a.txt, both files and the sub folder, are still visited after the throw.
    for (const char* name : {"big.bin", "b.txt", "c.txt", "sub"})
        EXPECT_NE(std::find(visited.begin(), visited.end(), name), visited.end())
            << name << " was not visited after the failure";
    // The root folder, named tree, holds the failed entry, and the walk must not call back for it.
    EXPECT_EQ(std::find(visited.begin(), visited.end(), "tree"), visited.end())
        << "a folder with a failed entry is not visited";
}

}  // namespace
}  // namespace backup::test
