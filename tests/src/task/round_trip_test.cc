// Back-ups and restores through a real repository folder.
#include <map>
#include <random>

#include "src/browse/browse.h"
#include "src/config/installation_identity.h"
#include "src/repository/repository.h"
#include "tests/src/task/task_fixture.h"
#include "tests/src/task/tree_snapshot.h"
#include "tests/src/worker_counts.h"

namespace backup::test {
namespace {

// Each test runs once per worker count in kWorkerCounts; the WorkerCountScope member holds that
// count for as long as the fixture lives.
class TaskRoundTrip : public TaskFixture, public ::testing::WithParamInterface<unsigned> {
  protected:
    WorkerCountScope workers{GetParam()};

    void SetUp() override {
        // An identity is installed only when none is set yet, so every later test in the process
        // keeps the first one.
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("test"), rtl::U8String("100000001"), test_installation_key()});
        make_dir("store");
        // Creates an empty repository in the scratch folder's "store"; the ASSERT ends the test
        // here if it cannot be opened.
        folder_repo = open_repository(file_locator(path("store")), false, FolderUse::create);
        ASSERT_TRUE(folder_repo);
    }

    std::shared_ptr<Repository> folder_repo;
};

TEST_P(TaskRoundTrip, EveryVersionRestoresByteForByte) {
    std::mt19937 gen(11);
    // A 9 MiB + 17 byte file from a generator seeded with 11, so every run backs up the same
    // bytes.
    std::string large(9 * 1024 * 1024 + 17, '\0');
    for (char& c : large) c = static_cast<char>(gen());
    make_dir("src/docs/deep");
    dir.write("src/docs/report.txt", "first draft");
    dir.write("src/docs/deep/notes.md", "# notes");
    dir.write("src/large.bin", large);
    dir.write("src/doomed.txt", "to be removed");
    const Snapshot before = snapshot(path("src"));
    const BackupRun first = backup(path("src"), folder_repo);
    ASSERT_EQ(first.result, ok);
    ASSERT_TRUE(first.outcome.changed);

    dir.write("src/docs/report.txt", "second draft, longer");
    set_mtime(path("src/docs/report.txt"), mtime_of(path("src/docs/report.txt")) + 3);
    // Flips one bit at the 5 MiB offset, so only a small part of the large file differs between
    // the two versions; its mtime is moved 3 seconds forward as well.
    large[5 * 1024 * 1024] ^= 1;
    dir.write("src/large.bin", large);
    set_mtime(path("src/large.bin"), mtime_of(path("src/large.bin")) + 3);
    std::filesystem::remove(path("src/doomed.txt"));
    dir.write("src/docs/new.txt", "new");
    const Snapshot after = snapshot(path("src"));
    const BackupRun second = backup(path("src"), folder_repo);
    ASSERT_EQ(second.result, ok);
    ASSERT_TRUE(second.outcome.changed);
    // A third backup of the unchanged tree must report no change, so only two versions exist.
    EXPECT_FALSE(backup(path("src"), folder_repo).outcome.changed);

    const auto versions =
        versions_of(*folder_repo, folder_repo->machine(), rtl::U8String(path("src")));
    ASSERT_EQ(versions.size(), 2u);
    // The order of versions is not relied on: each is matched to its run by id and compared with
    // the snapshot taken just before that backup.
    for (const BackupInfo& version : versions) {
        const bool is_first = version.id == first.outcome.record.id;
        ASSERT_TRUE(is_first || version.id == second.outcome.record.id);
        const std::string target = path(is_first ? "out1" : "out2");
        ASSERT_EQ(restore(version.root, target, folder_repo), ok);
        EXPECT_EQ(snapshot(target), is_first ? before : after) << target;
    }
}

TEST_P(TaskRoundTrip, RepositoryFolderInsideTheSourceIsLeftOut) {
    dir.write("outside.txt", "beside the repository");
    // The repository folder "store" lies inside the source, with and without a trailing slash; the
    // root listing must hold only outside.txt.
    for (const std::string& source : {dir.path(), dir.path() + "/"}) {
        const BackupRun run = backup(source, folder_repo);
        ASSERT_EQ(run.result, ok);
        std::vector<std::string> names;
        for (const Node& n : folder_repo->read_listing(run.outcome.record.root.id))
            names.push_back(n.name);
        EXPECT_EQ(names, std::vector<std::string>{"outside.txt"}) << source;
    }
}

TEST_P(TaskRoundTrip, SourceInsideTheRepositoryFolderFails) {
    // Both a folder inside the repository and the repository folder itself are refused as sources.
    make_dir("store/inner");
    EXPECT_EQ(backup(path("store/inner"), folder_repo).result, failed);
    EXPECT_EQ(backup(path("store"), folder_repo).result, failed);
}

INSTANTIATE_TEST_SUITE_P(Workers, TaskRoundTrip, kWorkerCounts, workers_name);

}  // namespace
}  // namespace backup::test
