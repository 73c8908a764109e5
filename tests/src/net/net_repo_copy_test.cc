// Backups copied between a local repository folder and a peer's, over the
// LAN protocol, both ways.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>

#include "src/sync/copy_backup.h"
#include "tests/src/net/net_repo_fixture.h"
#include "tests/src/sync/counting_repo.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

// A source whose reads can damage one envelope on its way out, or cut the
// connection to the peer once some envelopes were read.
class FaultySource : public ObjectReader {
  public:
    // This wraps the object reads of a real repository. The test sets the public fields before the
    // copy starts.
    FaultySource(std::shared_ptr<Repository> inner) : inner_(std::move(inner)) {}

    // Only the envelope with this id is damaged, and only the last byte of that envelope.
    std::optional<Id> damage;
    // The value -1 never matches, because `reads_` starts at 0 and only grows, so no cut happens
    // unless the test sets a count.
    int cut_after = -1;
    std::shared_ptr<Repository> peer_to_cut;

    bool exists(const Id& id) override { return inner_->exists(id); }
    void read_raw(uint8_t* b, uint64_t& c, const Id& id) override {
        inner_->read_raw(b, c, id);
        // Reads that return no more than a header are passed through untouched, and they do not
        // count towards `cut_after`.
        if (c <= kHeaderSize) return;
        // Flipping bit 0x20 of the last byte leaves the size unchanged but spoils the envelope's
        // content.
        if (damage == id) b[c - 1] ^= 0x20;
        // The increment and the compare are one atomic step, so exactly one read sees the count
        // equal `cut_after`, and the peer is aborted once.
        if (++reads_ == cut_after) peer_to_cut->abort();
    }

  private:
    std::shared_ptr<Repository> inner_;
    std::atomic<int> reads_{0};
};

// The kFieldRoot mask asks the catalogue for the root node alone.
Node root_of(Repository& repo, const Id& backup) {
    BackupInfo info(kFieldRoot);
    EXPECT_EQ(repo.get_backup(backup, info), ok);
    return info.root;
}

class NetCopyTest : public NetRepoFixture {
  protected:
    void SetUp() override {
        NetRepoFixture::SetUp();
        make_dir("local");
        local = open_repository(file_locator(path("local")), false, FolderUse::create);
    }

    // `copy_backup` runs as a queued item of a task, and `run_to_idle` drives that task until
    // nothing is left. Because the status starts as `failed`, an item that never ran also reads as
    // a failure.
    Status copy(const Id& backup, Repository& from, Repository& to) {
        struct Holder : TaskEx {  // runs its queued items, as the LAN replication does
            Holder() : TaskEx("holder", Interval{}) {}
        } holder;
        Status status = failed;
        holder.queue_item([&] { status = copy_backup(holder, backup, from, to); });
        RecordingListener listener;
        run_to_idle(holder, local, listener);
        return status;
    }

    std::shared_ptr<Repository> local;
};

TEST_F(NetCopyTest, ABackupTravelsToThePeerAndBack) {
    const std::string now = local_time_of(std::time(nullptr));
    const Id out = add_tree_backup(*local, kClientMachine, "out", now);
    ASSERT_EQ(copy(out, *local, *net), ok);
    EXPECT_TRUE(has_backup(*peer, out));
    EXPECT_TRUE(holds_subtree(*local, *peer, root_of(*local, out)));
    // The backup is already on the peer, so the second copy must succeed without sending the
    // objects again.
    EXPECT_EQ(copy(out, *local, *net), ok) << "a second copy finds everything there";

    // This backup is written straight into the peer's folder, so it can only reach `local` through
    // the network repository.
    const Id back = add_tree_backup(*peer, kPeerMachine, "back", now);
    ASSERT_EQ(copy(back, *net, *local), ok);
    EXPECT_TRUE(has_backup(*local, back));
    EXPECT_TRUE(holds_subtree(*peer, *local, root_of(*peer, back)));
    // The check must find both folders sound after copies in both directions.
    EXPECT_TRUE(RepoCheck(*local, {}).run().sound());
    EXPECT_TRUE(RepoCheck(*peer, {}).run().sound());
}

TEST_F(NetCopyTest, AFailedTransferLeavesThePeerWholeAndTheBackupUnrecorded) {
    for (const bool cut : {false, true}) {
        SCOPED_TRACE(cut ? "the connection drops" : "a damaged envelope");
        const std::string tag = cut ? "cut" : "damaged";
        std::vector<Node> files;
        // The backup holds 100 small files and one file of more than two blocks. That gives enough
        // envelopes for a cut after 30 reads to land in the middle of the transfer.
        for (int i = 0; i < 100; ++i)
            files.push_back(file_node(*local, "f" + std::to_string(i), tag + std::to_string(i)));
        std::string big;
        while (big.size() < 2 * kBlockSize + 10) big += tag + " two blocks and more ";
        files.push_back(file_node(*local, "big", big));
        BackupInfo info(kFieldAll);
        // The comma expressions set three fields of the record in one statement.
        info.device = kClientMachine, info.path = "/" + tag, info.time = "2030-01-01 00:00:00";
        info.root = dir_node(*local, tag, files);
        ASSERT_EQ(local->add_backup(info), ok);
        // The backup is committed before its objects are collected, so the list reflects what
        // `local` holds.
        local->commit();
        std::vector<Id> objects;
        collect_objects(*local, info.root, objects);

        auto store = std::make_unique<FaultySource>(local);
        FaultySource& faults = *store;
        if (cut) {
            faults.cut_after = 30;
            faults.peer_to_cut = net;
        } else {
            // The middle object of the collected list gets damaged, so the copy fails part of the
            // way through instead of at its first or last envelope.
            faults.damage = objects[objects.size() / 2];
        }
        // The store's reads go through `faults`, while the catalogue is forwarded to `local`. So
        // the backup record is read unchanged and only object envelopes can fail.
        Repository source(RepoIdentity{"faulty://", false, test_installation_key(), kClientMachine},
                          std::move(store), std::make_unique<ForwardCatalogue>(local));
        // The copy must report the failure whichever fault struck.
        EXPECT_NE(copy(info.id, source, *net), ok) << "the failure is reported";
        EXPECT_FALSE(has_backup(*peer, info.id));
        // An empty string here means that no node under the root is left half-sent on the peer.
        EXPECT_EQ(first_incomplete(*local, *peer, info.root), "");
        EXPECT_TRUE(RepoCheck(*peer, {}).run().sound());

        // In the cut pass the old connection was aborted. A fresh connection serves the retry in
        // both passes.
        net = connect();
        // This copy reads from the undamaged `local`, so it must finish the backup the failed
        // attempt left unrecorded.
        ASSERT_EQ(copy(info.id, *local, *net), ok) << "the next copy completes it";
        EXPECT_TRUE(has_backup(*peer, info.id));
        EXPECT_TRUE(RepoCheck(*peer, {}).run().sound());
    }
}

}  // namespace
}  // namespace backup::test
