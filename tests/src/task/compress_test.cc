// Compression on a repository folder: it gives the folder to another process
// that waits for it and carries on afterwards, a stop ends it inside a block,
// and what it rewrites reads back byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/crypto/sha.h"
#include "src/platform/folder_lock.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "tests/src/mem_repo.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"
#include "tests/src/worker_counts.h"

namespace backup {
namespace {

using namespace std::chrono_literals;

// Words drawn at random: slow work for the compressor, and it shrinks.
std::string word_soup(size_t n, unsigned seed) {
    static const char* const words[] = {"alpha ", "bravo ", "charlie ", "delta\n", "echo ",
                                        "fox ",   "golf\t", "hotel ",   "india ",  "juliet "};
    std::mt19937 gen(seed);
    std::string s;
    s.reserve(n + 16);
    while (s.size() < n) {
        s += words[gen() % 10];
        if (gen() % 7 == 0) s += static_cast<char>(gen());
    }
    s.resize(n);
    return s;
}

class CompressTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("org"), rtl::U8String("1"), test::test_installation_key()});
    }

    // One backup of `files` files of `size` bytes (at most a block) each;
    // the folder's repository is not held afterwards.
    void make_backup(int files, size_t size) {
        auto repo = open();
        std::string listing;
        for (int i = 0; i < files; ++i) {
            contents.push_back(word_soup(size, static_cast<unsigned>(i + 1)));
            const std::string& c = contents.back();
            Node file;
            file.type = kNodeFile, file.mode = 0644, file.mtime = 1700000000;
            file.name = std::string("f") + std::to_string(i);
            file.id = sha256(c);
            repo->put_object(reinterpret_cast<const uint8_t*>(c.data()), c.size(), c.size(),
                             file.id);
            append_listing_line(listing, file);
        }
        BackupInfo info(kFieldAll);
        info.device = std::string("1"), info.path = std::string("/src");
        info.root.type = kNodeDir, info.root.mode = 0755;
        repo->store_bytes(reinterpret_cast<const uint8_t*>(listing.data()), listing.size(),
                          info.root.id);
        ASSERT_EQ(repo->add_backup(info), ok);
        repo->commit();
    }

    std::shared_ptr<Repository> open() {
        return std::dynamic_pointer_cast<Repository>(
            open_repository(file_locator(dir.path()), false, FolderUse::create));
    }

    // Every file reads back as written; returns how many are compressed.
    int check_contents() {
        auto repo = open();
        int compressed = 0;
        std::vector<uint8_t> buffer(kBlockSize);
        for (const std::string& c : contents) {
            const Id id = sha256(c);
            uint64_t length = buffer.size();
            repo->read_content(buffer.data(), length, id);
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), c);
            std::vector<uint8_t> header(kMaxEnvelope);
            uint64_t n = header.size();
            repo->read_raw(header.data(), n, id);
            compressed += ObjectHeader::parse(header.data()).compressed;
        }
        return compressed;
    }

    // Runs the compression on another thread until it is working.
    std::thread start(CompressTask& task) {
        task.repo = open();
        // The caller reads the run's result from the task once it has stopped it.
        std::thread runner([&task] { static_cast<void>(run_and_wait(task, nullptr)); });
        while (task.state.load() != Task::Running) std::this_thread::sleep_for(10ms);
        std::this_thread::sleep_for(300ms);  // well inside the first block
        return runner;
    }

    Scheduler scheduler;
    test::TempDir dir;
    std::vector<std::string> contents;
};

// The fault: a backup waited minutes for another process's compression.
TEST_F(CompressTest, AWaitingProcessGetsTheFolderWhileTheCompressionRuns) {
    make_backup(3, 1 << 20);
    int go[2], got[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(got), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        char byte = 0;
        if (read(go[0], &byte, 1) != 1) _exit(2);
        {
            FolderLock hold(dir.path(), false);
            if (write(got[1], &byte, 1) != 1) _exit(2);
            std::this_thread::sleep_for(500ms);  // a short backup
        }
        _exit(0);
    }
    CompressTask compress;
    std::atomic<bool> finished{false};
    std::thread runner = start(compress);
    std::thread watcher([&] {
        runner.join();
        finished = true;
    });
    char byte = 1;
    ASSERT_EQ(write(go[1], &byte, 1), 1);
    pollfd ready{got[0], POLLIN, 0};
    ASSERT_EQ(poll(&ready, 1, 120000), 1);
    EXPECT_FALSE(finished.load()) << "the waiting process got the folder only at the end";
    ASSERT_EQ(read(got[0], &byte, 1), 1);
    watcher.join();
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(compress.result, ok);
    EXPECT_GE(compress.gave_way, 1u);
    EXPECT_EQ(compress.compressed_backups, 1u) << "carried on after the other process";
    EXPECT_EQ(check_contents(), 3);
    for (int fd : {go[0], go[1], got[0], got[1]}) close(fd);
}

TEST_F(CompressTest, AStopInsideABlockEndsTheRunAndLeavesTheObjectAsItWas) {
    make_backup(1, kBlockSize);
    CompressTask compress;
    std::thread runner = start(compress);
    compress.post_stop();
    runner.join();
    EXPECT_EQ(compress.result, stopped);
    EXPECT_EQ(compress.compressed_backups, 0u);
    EXPECT_EQ(check_contents(), 0);

    CompressTask again;  // the next run does the work
    again.repo = open();
    EXPECT_OK(run_and_wait(again, nullptr));
    EXPECT_EQ(again.result, ok);
    EXPECT_EQ(again.compressed_backups, 1u);
    EXPECT_EQ(check_contents(), 1);
}

// Asks the compression to stop once it has replaced `stop_after` objects.
class StoppingStore : public test::MemStore {
  public:
    Task* task = nullptr;
    int stop_after = 0;
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (task != nullptr && ++replaced == stop_after) task->post_stop();
        return MemStore::replace_raw(envelope, length, id);
    }
    int replaced = 0;
};

// A stop among many objects on several workers: what was rewritten reads
// back, a tree's top is marked only once its whole tree was, the repository
// checks, and the next run finishes the work.
TEST_F(CompressTest, AStopAmongManyObjectsLeavesARepositoryThatChecks) {
    const test::WorkerCountScope workers(4);
    auto owned = std::make_unique<StoppingStore>();
    StoppingStore& store = *owned;
    auto repo = std::make_shared<test::MemRepo>(std::move(owned),
                                                std::make_unique<test::MemCatalogue>());
    test::TempDir files;
    std::string listing;
    std::vector<std::pair<Id, std::string>> stored;
    for (int i = 0; i < 40; ++i) {
        std::string text;
        // Two trees of three objects, the rest one object each; long repeats
        // keep the encoder quick.
        const size_t size = i % 20 == 0 ? kBlockSize + 100 : 2000 + 97 * i;
        for (int line = 0; text.size() < size; ++line)
            text += "file " + std::to_string(i) + " line " + std::to_string(line) + "\n" +
                    std::string(500, static_cast<char>('a' + line % 26));
        text.resize(size);
        files.write("f", text);
        MappedFile f;
        ASSERT_EQ(f.open(files.wide("f"), false), ok);
        Node file;
        file.type = kNodeFile, file.mode = 0644, file.mtime = 1700000000;
        file.name = "f" + std::to_string(i);
        repo->store_file(f, text.size(), file.id);
        append_listing_line(listing, file);
        stored.emplace_back(file.id, text);
    }
    BackupInfo info(kFieldAll);
    info.device = std::string("1"), info.path = std::string("/src");
    info.root.type = kNodeDir, info.root.mode = 0755;
    info.root.id = repo->put_text(listing);
    ASSERT_EQ(repo->add_backup(info), ok);

    auto tried = [&](const Id& id) {
        return ObjectHeader::parse(repo->objects.at(id).data()).compress_tried == 1;
    };
    auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        EXPECT_TRUE(RepoCheck(*repo, {}).run().sound());
        for (const auto& [id, text] : stored) {
            if (!tried(id)) continue;
            repo->walk_blocks(id, kUnknownSize, [&](const Id& object, uint64_t) {
                EXPECT_TRUE(tried(object)) << "a marked top over an unfinished tree";
            });
        }
    };

    CompressTask compress;
    compress.repo = repo;
    store.task = &compress;
    store.stop_after = 10;
    EXPECT_EQ(run_and_wait(compress, nullptr), stopped);
    EXPECT_EQ(compress.result, stopped);
    EXPECT_EQ(compress.compressed_backups, 0u);
    check("after the stop");
    size_t done = 0;
    for (const auto& entry : stored) done += tried(entry.first);
    EXPECT_LT(done, stored.size()) << "stopped in the middle";

    store.task = nullptr;
    CompressTask again;
    again.repo = repo;
    EXPECT_OK(run_and_wait(again, nullptr));
    EXPECT_EQ(again.result, ok);
    EXPECT_EQ(again.compressed_backups, 1u);
    check("after the second run");
    for (const auto& [id, text] : stored) EXPECT_TRUE(tried(id));
}

}  // namespace
}  // namespace backup
