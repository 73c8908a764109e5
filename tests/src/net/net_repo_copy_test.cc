// Backups copied between a local repository folder and a peer's, over the
// LAN protocol, both ways.
#include <gtest/gtest.h>

#include "src/sync/copy_backup.h"
#include "tests/src/net/net_repo_fixture.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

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
    EXPECT_EQ(copy(out, *local, *net), ok) << "a second copy finds everything there";

    const Id back = add_tree_backup(*peer, kPeerMachine, "back", now);
    ASSERT_EQ(copy(back, *net, *local), ok);
    EXPECT_TRUE(has_backup(*local, back));
    EXPECT_TRUE(holds_subtree(*peer, *local, root_of(*peer, back)));
    EXPECT_TRUE(RepoCheck(*local, {}).run().sound());
    EXPECT_TRUE(RepoCheck(*peer, {}).run().sound());
}

}  // namespace
}  // namespace backup::test
