// Many small files and a few large ones backed up and restored over and over
// with eight workers on a real repository folder: every round restores byte
// for byte and the repository checks whole. Run under ThreadSanitizer too.
#include <map>
#include <random>

#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/repository/repository.h"
#include "tests/src/task/task_fixture.h"
#include "tests/src/task/tree_snapshot.h"
#include "tests/src/worker_counts.h"

namespace backup::test {
namespace {

class PipelineStress : public TaskFixture {
  protected:
    void SetUp() override {
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("test"), rtl::U8String("100000001"), test_installation_key()});
        make_dir("store");
        folder_repo = open_repository(file_locator(path("store")), false, FolderUse::create);
        ASSERT_TRUE(folder_repo);
    }

    std::string random_bytes(size_t n) {
        std::string out(n, '\0');
        for (char& c : out) c = static_cast<char>(gen());
        return out;
    }
    void write(const std::string& relative, const std::string& content) {
        dir.write(relative, content);
        set_mtime(path(relative), std::time(nullptr) - 3600 + round_);  // a new time each round
    }

    WorkerCountScope workers{8};
    std::shared_ptr<Repository> folder_repo;
    std::mt19937 gen{5};
    int round_ = 0;
};

TEST_F(PipelineStress, TwentyRoundsOfSmallAndLargeFilesWithEightWorkers) {
    constexpr int kSmall = 80, kRounds = 20;
    for (int d = 0; d < 6; ++d) make_dir("src/d" + std::to_string(d));
    for (int i = 0; i < kSmall; ++i)
        write("src/d" + std::to_string(i % 6) + "/f" + std::to_string(i),
              random_bytes(gen() % 20000));
    write("src/large0", random_bytes(2 * kBlockSize + 99));
    write("src/large1", random_bytes(kBlockSize + 1));

    for (round_ = 0; round_ < kRounds; ++round_) {
        SCOPED_TRACE(round_);
        // Some small files and a block of one large file change every round.
        for (int k = 0; k < 10; ++k) {
            const int i = static_cast<int>(gen() % kSmall);
            write("src/d" + std::to_string(i % 6) + "/f" + std::to_string(i),
                  random_bytes(gen() % 20000));
        }
        std::string large = dir.read("src/large0");
        large[gen() % large.size()] ^= 0x5a;
        write("src/large0", large);

        const Snapshot before = snapshot(path("src"));
        const BackupRun run = backup(path("src"), folder_repo);
        ASSERT_EQ(run.result, ok);
        const std::string target = path("out" + std::to_string(round_));
        ASSERT_EQ(restore(run.outcome.record.root, target, folder_repo), ok);
        ASSERT_EQ(snapshot(target), before);
        std::filesystem::remove_all(target);
    }
    const CheckReport report = RepoCheck(*folder_repo, {false, 8}).run();
    EXPECT_TRUE(report.sound());
    EXPECT_EQ(report.backups, static_cast<uint64_t>(kRounds));
}

}  // namespace
}  // namespace backup::test
