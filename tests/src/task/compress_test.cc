// Compression on a repository folder: it gives the folder to another process
// that waits for it and carries on afterwards, a stop ends it inside a block,
// and what it rewrites reads back byte for byte.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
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

    // Runs the compression on another thread until it is working. The task
    // keeps the test's priority: at nice 19 on busy cores its run could
    // take minutes and the test would measure the machine's load.
    std::thread start(CompressTask& task) {
        if (!task.repo) task.repo = open();
        task.priority = Task::Priority::inherited;
        watch.reset();
        watched = task.subscribe(watch);
        std::thread runner([&task] { (void)run_and_wait(task, nullptr); });
        if (!watch.await_running()) ADD_FAILURE() << "the compression never started";
        return runner;
    }

    // Joins a run start() began once it has ended; a run that does not end
    // within the limit is stopped and fails the test instead of hanging it.
    void finish(CompressTask& task, std::thread& runner) {
        if (!watch.await_end()) {
            ADD_FAILURE() << "the compression did not end";
            task.post_stop();
        }
        runner.join();
        watched.reset();
    }

    // The run's states as the task announces them.
    class RunWatch : public TaskListener {
      public:
        void on_state(Task&, const TaskSnapshot& snapshot) override {
            std::lock_guard<std::mutex> lock(mutex);
            if (snapshot.state == Task::Running) began = true;
            if (began && (snapshot.state == Task::Idle || snapshot.state == Task::Scheduled))
                ended = true;
            changed.notify_all();
        }
        bool await_running() {
            return await([this] { return began || ended; });
        }
        bool await_end() {
            return await([this] { return ended; });
        }
        void reset() {
            std::lock_guard<std::mutex> lock(mutex);
            began = ended = false;
        }
        bool has_ended() {
            std::lock_guard<std::mutex> lock(mutex);
            return ended;
        }

      private:
        bool await(const std::function<bool()>& done) {
            std::unique_lock<std::mutex> lock(mutex);
            return changed.wait_for(lock, std::chrono::minutes(5), done);
        }
        std::mutex mutex;
        std::condition_variable changed;
        bool began = false, ended = false;
    };

    Scheduler scheduler;
    test::TempDir dir;
    std::vector<std::string> contents;
    RunWatch watch;
    TaskEvents::Subscription watched;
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
            if (read(go[0], &byte, 1) != 1) _exit(2);  // a short backup, until told
        }
        _exit(0);
    }
    CompressTask compress;
    std::thread runner = start(compress);
    char byte = 1;
    EXPECT_EQ(write(go[1], &byte, 1), 1);
    pollfd ready{got[0], POLLIN, 0};
    EXPECT_EQ(poll(&ready, 1, 120000), 1);
    EXPECT_FALSE(watch.has_ended()) << "the waiting process got the folder only at the end";
    EXPECT_EQ(write(go[1], &byte, 1), 1);  // the other process lets go
    finish(compress, runner);
    EXPECT_EQ(read(got[0], &byte, 1), 1);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(compress.result, ok);
    EXPECT_GE(compress.gave_way, 1u);
    EXPECT_EQ(compress.compressed_backups, 1u) << "carried on after the other process";
    EXPECT_EQ(check_contents(), 3);
    for (int fd : {go[0], go[1], got[0], got[1]}) close(fd);
}

// Asks the compression to stop when it reads the object `target`: the stop
// then comes while that object is being compressed.
class StopOnReadStore : public test::MemStore {
  public:
    Task* task = nullptr;
    Id target{};
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        MemStore::read_raw(buffer, capacity, id);
        if (task != nullptr && id == target) task->post_stop();
    }
};

TEST_F(CompressTest, AStopInsideABlockEndsTheRunAndLeavesTheObjectAsItWas) {
    auto owned = std::make_unique<StopOnReadStore>();
    StopOnReadStore& store = *owned;
    auto repo =
        std::make_shared<test::MemRepo>(std::move(owned), std::make_unique<test::MemCatalogue>());
    const std::string text = word_soup(kBlockSize, 7);
    Node file;
    file.type = kNodeFile, file.mode = 0644, file.mtime = 1700000000;
    file.name = "f";
    file.id = sha256(text);
    repo->put_object(reinterpret_cast<const uint8_t*>(text.data()), text.size(), text.size(),
                     file.id);
    std::string listing;
    append_listing_line(listing, file);
    BackupInfo info(kFieldAll);
    info.device = std::string("1"), info.path = std::string("/src");
    info.root.type = kNodeDir, info.root.mode = 0755;
    info.root.id = repo->put_text(listing);
    ASSERT_EQ(repo->add_backup(info), ok);
    const std::vector<uint8_t> before = repo->objects.at(file.id);

    CompressTask compress;
    compress.repo = repo;
    store.task = &compress;
    store.target = file.id;
    std::thread runner = start(compress);
    finish(compress, runner);
    EXPECT_EQ(compress.result, stopped);
    EXPECT_EQ(compress.compressed_backups, 0u);
    EXPECT_EQ(repo->objects.at(file.id), before);

    store.task = nullptr;
    CompressTask again;  // the next run does the work
    again.repo = repo;
    std::thread second = start(again);
    finish(again, second);
    EXPECT_EQ(again.result, ok);
    EXPECT_EQ(again.compressed_backups, 1u);
    EXPECT_EQ(ObjectHeader::parse(repo->objects.at(file.id).data()).compressed, 1);
    std::vector<uint8_t> buffer(kBlockSize);
    uint64_t length = buffer.size();
    repo->read_content(buffer.data(), length, file.id);
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length), text);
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
    std::thread runner = start(compress);
    finish(compress, runner);
    EXPECT_EQ(compress.result, stopped);
    EXPECT_EQ(compress.compressed_backups, 0u);
    check("after the stop");
    size_t done = 0;
    for (const auto& entry : stored) done += tried(entry.first);
    EXPECT_LT(done, stored.size()) << "stopped in the middle";

    store.task = nullptr;
    CompressTask again;
    again.repo = repo;
    std::thread second = start(again);
    finish(again, second);
    EXPECT_EQ(again.result, ok);
    EXPECT_EQ(again.compressed_backups, 1u);
    check("after the second run");
    for (const auto& [id, text] : stored) EXPECT_TRUE(tried(id));
}

// A source list that does not read fails the run instead of ending it as a
// success that compressed nothing.
TEST_F(CompressTest, AnUnreadableSourceListFailsTheRun) {
    struct Unreadable : test::MemCatalogue {
        Status list_tasks(const rtl::U8String&, TaskIdList&) override {
            return Status(db_error, 0, "cannot read the sources");
        }
    };
    auto repo = std::make_shared<test::MemRepo>(std::make_unique<test::MemStore>(),
                                                std::make_unique<Unreadable>());
    BackupInfo info(kFieldAll);
    info.device = std::string("1"), info.path = std::string("/src");
    info.root.type = kNodeDir, info.root.mode = 0755;
    info.root.id = repo->put_text("");
    ASSERT_EQ(repo->add_backup(info), ok);
    CompressTask compress;
    compress.repo = repo;
    EXPECT_EQ(run_and_wait(compress, nullptr), db_error);
    EXPECT_EQ(compress.result, db_error);
}

}  // namespace
}  // namespace backup
