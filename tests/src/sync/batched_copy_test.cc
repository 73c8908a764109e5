// The copy of a backup without a round trip per object: lookups in batches,
// transfers in flight, and still every object before the ones naming it,
// the record last, failures and stops leaving a destination that is whole.
#include <gtest/gtest.h>

#include <system_error>

#include "src/sync/copy_backup.h"
#include "src/sync/object_copier.h"
#include "src/sync/tree_copy.h"
#include "tests/src/status_expect.h"
#include "tests/src/sync/counting_repo.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

// Runs its queued items on a worker thread, as the LAN replication does.
struct Holder : TaskEx {
    // A name and a default Interval are all the base needs. The tests set repo and queue items
    // before calling run.
    Holder() : TaskEx("holder", Interval{}) {}
};

class BatchedCopyTest : public SyncFixture {
  protected:
    // A backup wider than one batch: many small files (some alike), a file
    // of two blocks and a sub-folder.
    Id add_wide_backup(Repository& repo, const std::string& tag) {
        std::vector<Node> top;
        // i % 120 makes f120 to f149 repeat the contents of f0 to f29. Their objects are shared,
        // so each must still be written only once.
        for (int i = 0; i < 150; ++i)
            top.push_back(file_node(repo, "f" + std::to_string(i),
                                    tag + " small " + std::to_string(i % 120)));
        std::string big;
        while (big.size() < kBlockSize + 5000) big += tag + " big ";
        top.push_back(file_node(repo, "big", big));
        top.push_back(dir_node(repo, "sub", {file_node(repo, "deep", tag + " deep")}));
        BackupInfo info(kFieldAll);
        info.device = kOwnMachine, info.path = "/data/" + tag, info.time = now;
        info.root = dir_node(repo, tag, top);
        // This is EXPECT, not ASSERT, because a gtest ASSERT cannot be used in a function that
        // returns a value.
        EXPECT_EQ(repo.add_backup(info), ok);
        repo.commit();
        return info.id;
    }

    // Which objects each index and listing of the tree names.
    void map_names(Repository& source, const Node& node, std::map<Id, std::vector<Id>>& names) {
        std::vector<Id> objects;
        source.walk_blocks(node.id, kUnknownSize,
                           [&](const Id& id, uint64_t) { objects.push_back(id); });
        // walk_blocks visits the node's own id last. pop_back drops it, leaving only the ids the
        // node names, so a single-block file names nothing.
        objects.pop_back();
        // Only nodes that name something get an entry, so the map's size counts the parent
        // objects.
        if (!objects.empty()) names[node.id] = objects;
        if (node.type != kNodeDir) return;
        for (const Node& entry : source.read_listing(node.id)) {
            // A listing names each entry's id. These follow any blocks of the listing itself.
            names[node.id].push_back(entry.id);
            map_names(source, entry, names);
        }
    }

    std::shared_ptr<CountingRepo> counting(const std::shared_ptr<Repository>& inner,
                                           const Id& backup, unsigned lanes) {
        auto state = std::make_shared<CountingState>();
        state->lanes = lanes;
        // The names come from the source, since the destination starts empty. CountingStore checks
        // each arriving envelope against this map.
        map_names(*first, root_of(*first, backup), state->names);
        return std::make_shared<CountingRepo>(inner, state);
    }

    // copy_backup on a task's worker thread; a failure that is not a
    // Status (a dropped connection) comes back as os_error.
    Status copy(const Id& backup, Repository& from, Repository& to) {
        Holder holder;
        holder.repo = first;
        // It starts as failed, so an item that never ran cannot read as success.
        Status status = failed;
        holder.queue_item([&] {
            try {
                status = copy_backup(holder, backup, from, to);
            } catch (const std::system_error&) {
                status = os_error;
            }
        });
        const int32_t result = run(holder);
        // When the task itself ends other than ok, for example from an Exception thrown out of the
        // item, its result overrides status.
        return result == ok ? status : Status(static_cast<StatusCode>(result));
    }

    // The copy as it was: one object at a time, each looked up on its own.
    void copy_one_by_one(const Id& backup, Repository& to) {
        Holder holder;
        holder.repo = first;
        holder.queue_item([&] {
            EXPECT_OK(
                walk_children_first(holder, root_of(*first, backup), *first, [&](const Node& node) {
                    // Children first, so each object is stored only after everything it names.
                    // This gives the reference copy the same order the batched copy must keep.
                    copy_content(*first, to, node.id, nullptr);
                    return ok;
                }));
        });
        ASSERT_EQ(run(holder), ok);
        to.commit();
    }

    static std::map<Id, std::vector<uint8_t>> envelopes_of(Repository& repo) {
        IdList ids;
        EXPECT_EQ(repo.list_objects(ids), ok);
        std::map<Id, std::vector<uint8_t>> out;
        for (const Id& id : ids) {
            std::vector<uint8_t> bytes(kMaxEnvelope);
            uint64_t length = bytes.size();
            repo.read_raw(bytes.data(), length, id);
            // length goes in as the buffer's capacity and comes back as the envelope's size. The
            // buffer is trimmed to that size.
            bytes.resize(length);
            out[id] = bytes;
        }
        return out;
    }

    void expect_whole_without(const std::shared_ptr<Repository>& inner, const Id& backup) {
        EXPECT_FALSE(has_backup(*inner, backup)) << "the record waits for every object";
        // The destination may hold part of the backup, but what it holds must be complete and pass
        // RepoCheck.
        EXPECT_EQ(first_incomplete(*first, *inner, root_of(*first, backup)), "");
        EXPECT_TRUE(RepoCheck(*inner, {}).run().sound());
    }
};

TEST_F(BatchedCopyTest, MovesWhatTheOneByOneCopyDidAndASecondCopySendsNothing) {
    const Id backup = add_wide_backup(*first, "wide");
    copy_one_by_one(backup, *second);
    const auto expected = envelopes_of(*second);
    std::map<Id, std::vector<Id>> names;
    map_names(*first, root_of(*first, backup), names);
    const size_t parents = names.size();

    // With one lane the copy is serial. With four, parallel_requests lets the copier keep four
    // transfers in flight.
    for (const unsigned lanes : {1u, 4u}) {
        SCOPED_TRACE(lanes);
        // A fresh destination per lane count, so all counts start at zero and nothing is already
        // present.
        const auto inner = open("batched" + std::to_string(lanes));
        const auto dest = counting(inner, backup, lanes);
        ASSERT_EQ(copy(backup, *first, *dest), ok);
        EXPECT_TRUE(has_backup(*inner, backup));
        EXPECT_EQ(envelopes_of(*inner), expected) << "the same objects, byte for byte";
        EXPECT_EQ(dest->counts.written_before_children, 0);
        EXPECT_EQ(dest->counts.single_lookups, 0);
        // Because f120 to f149 share objects, writes equalling the object count also shows that
        // duplicates were sent only once.
        EXPECT_EQ(dest->counts.writes, static_cast<int>(expected.size())) << "each object once";
        const int objects = static_cast<int>(expected.size());
        EXPECT_LE(dest->counts.batched_lookups,
                  objects / static_cast<int>(ObjectCopier::kBatch) + static_cast<int>(parents) + 1);

        const int lookups = dest->counts.looked_up_ids;
        // Only writes is reset. looked_up_ids keeps its total so the check below can see the
        // second copy still asked.
        dest->counts.writes = 0;
        ASSERT_EQ(copy(backup, *first, *dest), ok);
        EXPECT_EQ(dest->counts.writes, 0) << "a second copy sends nothing";
        EXPECT_EQ(dest->counts.replaces, 0);
        // header_reads counts reads of at most kHeaderSize bytes. None means the copier never
        // fetched a destination header to compare sizes.
        EXPECT_EQ(dest->counts.header_reads, 0) << "an uncompressed source cannot be shorter";
        EXPECT_GT(dest->counts.looked_up_ids, lookups);
    }
}

TEST_F(BatchedCopyTest, AFailureMidBatchKeepsTheRecordOutAndTheDestinationWhole) {
    const Id backup = add_wide_backup(*first, "faults");
    std::vector<Id> objects;
    // All source objects are collected so that a refused one can be picked a third of the way in.
    collect_objects(*first, root_of(*first, backup), objects);
    struct Case {
        const char* name;
        unsigned lanes;
        bool refuse;     // one object in the middle is refused (damaged in the source)
        int drop_after;  // writes before the connection drops
    };
    const Case cases[] = {{"refused, serial", 1, true, -1},
                          {"refused, in flight", 4, true, -1},
                          {"dropped, serial", 1, false, 40},
                          {"dropped, in flight", 4, false, 40}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto inner = open("faulty" + std::to_string(n++));
        const auto dest = counting(inner, backup, c.lanes);
        // With 9 objects, for example, the object at index 3 is refused. The copy fails partway
        // rather than at its start or end.
        if (c.refuse) dest->counts.refuse = objects[objects.size() / 3];
        // In the refuse cases this is -1, which link_check ignores, so no drop happens.
        dest->counts.drop_after = c.drop_after;
        const Status s = copy(backup, *first, *dest);
        EXPECT_NE(s, ok) << "the failure is reported";
        EXPECT_EQ(dest->counts.written_before_children, 0);
        if (!c.refuse) {
            EXPECT_GT(dest->counts.refused_after_drop, 0);
            // Once writes reaches drop_after, every request throws. Only writes already past their
            // link check can finish, so with 4 lanes and 40 there are fewer than 44.
            EXPECT_LT(dest->counts.writes, c.drop_after + static_cast<int>(c.lanes))
                << "nothing after the drop but what was under way";
        }
        expect_whole_without(inner, backup);

        // A new wrapper over the same inner store, with no fault set. This shows a partly copied
        // destination can be completed.
        const auto again = counting(inner, backup, c.lanes);
        ASSERT_EQ(copy(backup, *first, *again), ok) << "the next copy completes it";
        EXPECT_TRUE(has_backup(*inner, backup));
        EXPECT_TRUE(RepoCheck(*inner, {}).run().sound());
    }
}

TEST_F(BatchedCopyTest, AStopEndsTheCopyWithinABatch) {
    const Id backup = add_wide_backup(*first, "stop");
    for (const unsigned lanes : {1u, 4u}) {
        SCOPED_TRACE(lanes);
        const auto inner = open("stopped" + std::to_string(lanes));
        const auto dest = counting(inner, backup, lanes);
        dest->counts.stop_after = 10;
        Holder holder;
        holder.repo = first;
        // After its tenth write the store posts a stop to this same Holder. It holds every later
        // write until the stop is in force.
        dest->counts.task = &holder;
        bool stopped_inside = false;
        holder.queue_item([&] {
            try {
                // If copy_backup returns instead of throwing stopped, EXPECT_OK fails the test.
                EXPECT_OK(copy_backup(holder, backup, *first, *dest));
            } catch (const Exception& e) {
                stopped_inside = e.code() == stopped;
                // The rethrow lets run see the exception and report stopped as the task's result.
                throw;
            }
        });
        EXPECT_EQ(run(holder), stopped);
        EXPECT_TRUE(stopped_inside);
        // Only transfers already under way (past their stop check) finish.
        EXPECT_LE(dest->counts.writes_after_stop, static_cast<int>(lanes));
        // At most ten writes, plus one per lane that was already under way when the stop came.
        EXPECT_LE(dest->counts.writes, 10 + static_cast<int>(lanes));
        expect_whole_without(inner, backup);
    }
}

}  // namespace
}  // namespace backup::test
