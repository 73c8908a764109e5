// The repository behaviours every kind must have, run on the folder kind and
// on the S3 kind alike: backup, versions, lookup, restore, check with the
// contents re-hashed, forget and clean, compress, sync in both directions,
// read-only opens, and all of it again after the repository is reopened.
#include <gtest/gtest.h>

#include <filesystem>
#include <random>

#include "src/browse/browse.h"
#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/s3/s3_repo.h"
#include "src/sync/repo_sync_task.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"
#include "tests/src/s3/s3_gateway.h"
#include "tests/src/task/task_fixture.h"
#include "tests/src/task/tree_snapshot.h"

namespace backup::test {
namespace {

enum class Kind { folder, s3 };

const rtl::U8String kMachine("100000001");

// Opens repositories of one kind at one place; a fresh place per fixture.
class KindUnderTest {
  public:
    KindUnderTest(Kind kind, const std::string& scratch) : kind_(kind), scratch_(scratch) {
        if (kind_ == Kind::s3) {
            const std::string problem = find_gateway(gateway_);
            if (!problem.empty()) throw std::runtime_error(problem);
            bucket_ = fresh_bucket();
        } else {
            std::filesystem::create_directories(scratch_ + "/repo");
        }
    }

    std::string locator() const {
        return kind_ == Kind::s3 ? "s3:" + gateway_.endpoint + "/" + bucket_ + "/repo"
                                 : file_locator(scratch_ + "/repo");
    }

    // Small packs, so a few files already make several.
    static S3Options small_packs() {
        S3Options options;
        options.pack_size = 256 << 10;
        options.first_backoff = std::chrono::milliseconds(10);
        return options;
    }

    RepoPtr open(bool read_only = false) const {
        const FolderUse use = read_only ? FolderUse::open : FolderUse::create;
        if (kind_ == Kind::s3)
            return std::make_shared<S3Repo>(locator(), read_only, test_installation_key(),
                                            kMachine, use, scratch_ + "/cache", small_packs());
        return std::make_shared<LocalRepo>(locator(), read_only, test_installation_key(),
                                           kMachine, use);
    }

  private:
    Kind kind_;
    std::string scratch_;
    S3Gateway gateway_;
    std::string bucket_;
};

size_t object_count(Repository& repo) {
    IdList ids;
    EXPECT_EQ(repo.list_objects(ids), ok);
    return ids.size();
}

class RepositoryKinds : public TaskFixture, public ::testing::WithParamInterface<Kind> {
  protected:
    void SetUp() override {
        if (!has_installation_identity())
            set_installation_identity({rtl::U8String("test"), kMachine, test_installation_key()});
        try {
            kind = std::make_unique<KindUnderTest>(GetParam(), path("scratch"));
            other = std::make_unique<KindUnderTest>(
                GetParam() == Kind::s3 ? Kind::folder : Kind::s3, path("other"));
        } catch (const std::exception& e) {
            FAIL() << e.what();
        }
        std::mt19937 gen(5);
        large.resize(5 * 1024 * 1024 + 99);
        for (char& c : large) c = static_cast<char>(gen());
        make_dir("src/docs");
        dir.write("src/docs/a.txt", "alpha");
        dir.write("src/b.txt", "bravo");
        dir.write("src/large.bin", large);
    }

    // Changes the source so that the next backup differs.
    void change_source() {
        dir.write("src/docs/a.txt", "alpha, second version");
        set_mtime(path("src/docs/a.txt"), mtime_of(path("src/docs/a.txt")) + 5);
        large[100] ^= 1;
        dir.write("src/large.bin", large);
        set_mtime(path("src/large.bin"), mtime_of(path("src/large.bin")) + 5);
    }

    std::vector<BackupInfo> versions(Repository& repo) {
        return versions_of(repo, repo.machine(), rtl::U8String(path("src")));
    }

    CheckReport check(Repository& repo) {
        RepoCheck::Options options;
        options.workers = 2;
        return RepoCheck(repo, options).run();
    }

    template <class T>
    Status run_task(T& task, RepoPtr on) {
        RecordingListener listener;
        task.repo = std::move(on);
        task.interval = Task::Interval{};
        return run_and_wait(task, &listener);
    }

    std::unique_ptr<KindUnderTest> kind;
    std::unique_ptr<KindUnderTest> other;
    std::string large;
};

TEST_P(RepositoryKinds, BackupsRestoreByteForByteAfterReopening) {
    const Snapshot first_tree = snapshot(path("src"));
    Id first_id, second_id;
    {
        RepoPtr repo = kind->open();
        const BackupRun first = backup(path("src"), repo);
        ASSERT_EQ(first.result, ok);
        first_id = first.outcome.record.id;
        const size_t objects = object_count(*repo);
        EXPECT_FALSE(backup(path("src"), repo).outcome.changed);
        EXPECT_EQ(object_count(*repo), objects) << "an unchanged backup stores nothing new";
    }
    change_source();
    const Snapshot second_tree = snapshot(path("src"));
    {
        RepoPtr repo = kind->open();
        const BackupRun second = backup(path("src"), repo);
        ASSERT_EQ(second.result, ok);
        second_id = second.outcome.record.id;
    }
    RepoPtr repo = kind->open(true);
    const std::vector<BackupInfo> found = versions(*repo);
    ASSERT_EQ(found.size(), 2u);
    for (const BackupInfo& version : found) {
        const bool is_first = version.id == first_id;
        ASSERT_TRUE(is_first || version.id == second_id);
        Node node = version.root;
        ASSERT_EQ(repo->find_in_tree(node, rtl::U8String("/docs/a.txt")), ok);
        EXPECT_EQ(repo->object_size(node.id).first, is_first ? 5u : 21u);
        const std::string target = path(is_first ? "out1" : "out2");
        ASSERT_EQ(restore(version.root, target, repo), ok);
        EXPECT_EQ(snapshot(target), is_first ? first_tree : second_tree);
    }
    const CheckReport report = check(*repo);
    EXPECT_TRUE(report.sound()) << report.problem_count();
    EXPECT_EQ(report.backups, 2u);
    EXPECT_GE(report.bytes, 2 * large.size());
}

TEST_P(RepositoryKinds, ForgetAndCleanKeepWhatTheRemainingBackupsReach) {
    Id first_id;
    size_t objects_before = 0;
    {
        RepoPtr repo = kind->open();
        const BackupRun first = backup(path("src"), repo);
        ASSERT_EQ(first.result, ok);
        first_id = first.outcome.record.id;
        change_source();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
        objects_before = object_count(*repo);
        ASSERT_EQ(repo->delete_backup(first_id), ok);  // forget
        RepoCleanTask clean;
        ASSERT_EQ(run_task(clean, repo), ok);
        EXPECT_TRUE(clean.outcome.swept_all);
        EXPECT_GT(clean.outcome.removed, 0u);
    }
    RepoPtr repo = kind->open(true);
    EXPECT_LT(object_count(*repo), objects_before);
    const std::vector<BackupInfo> left = versions(*repo);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_NE(left[0].id, first_id);
    EXPECT_TRUE(check(*repo).sound());
    ASSERT_EQ(restore(left[0].root, path("out"), repo), ok);
    EXPECT_EQ(snapshot(path("out")), snapshot(path("src")));
}

TEST_P(RepositoryKinds, CompressedObjectsStillRestoreAndCheck) {
    dir.write("src/text.txt", std::string(200000, 'z'));
    {
        RepoPtr repo = kind->open();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
        CompressTask compress;
        ASSERT_EQ(run_task(compress, repo), ok);
    }
    RepoPtr repo = kind->open(true);
    const std::vector<BackupInfo> found = versions(*repo);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_NE(found[0].compress, 0) << "the record carries the compress mark";
    Node text = found[0].root;
    ASSERT_EQ(repo->find_in_tree(text, rtl::U8String("/text.txt")), ok);
    EXPECT_LT(repo->object_size(text.id).second, 20000u) << "stored compressed";
    EXPECT_TRUE(check(*repo).sound());
    ASSERT_EQ(restore(found[0].root, path("out"), repo), ok);
    EXPECT_EQ(snapshot(path("out")), snapshot(path("src")));
}

TEST_P(RepositoryKinds, SyncCopiesBackupsToTheOtherKindAndBack) {
    RepoPtr mine = kind->open();
    ASSERT_EQ(backup(path("src"), mine).result, ok);
    RepoPtr theirs = other->open();
    RepoSyncTask to_other(rtl::U8String(), rtl::U8String(other->locator()), true);
    to_other.peer_repo = theirs;
    ASSERT_EQ(run_task(to_other, mine), ok);
    EXPECT_EQ(to_other.copied_backups, 1u);
    change_source();
    ASSERT_EQ(backup(path("src"), theirs).result, ok);
    RepoSyncTask back(rtl::U8String(), rtl::U8String(kind->locator()), false);
    back.peer_repo = mine;
    ASSERT_EQ(run_task(back, theirs), ok);
    EXPECT_EQ(back.copied_backups, 1u);
    theirs.reset();
    mine.reset();
    RepoPtr reopened = kind->open(true);
    const std::vector<BackupInfo> found = versions(*reopened);
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(check(*reopened).sound());
    ASSERT_EQ(restore(found.back().root, path("out"), reopened), ok);
    EXPECT_EQ(snapshot(path("out")), snapshot(path("src")));
}

TEST_P(RepositoryKinds, AReadOnlyOpenChangesNothing) {
    {
        RepoPtr repo = kind->open();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
    }
    RepoPtr repo = kind->open(true);
    const size_t objects = object_count(*repo);
    const std::vector<BackupInfo> found = versions(*repo);
    ASSERT_EQ(found.size(), 1u);
    // A small change only: a refused write inside a multi-block file can
    // leave the folder kind's pipeline waiting (reported separately).
    dir.write("src/new.txt", "refused");
    EXPECT_NE(backup(path("src"), repo).result, ok);
    EXPECT_NE(repo->delete_backup(found[0].id), ok);
    repo.reset();
    RepoPtr again = kind->open(true);
    EXPECT_EQ(object_count(*again), objects);
    EXPECT_EQ(versions(*again).size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, RepositoryKinds, ::testing::Values(Kind::folder, Kind::s3),
                         [](const auto& info) {
                             return std::string(info.param == Kind::s3 ? "S3" : "Folder");
                         });

}  // namespace
}  // namespace backup::test
