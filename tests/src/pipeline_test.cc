// Storing and restoring through the workers: the same ids and objects as the
// serial path, parents only after what they name, a worker's failure failing
// the run, and runs of zeros read and restored as holes.
#include <fcntl.h>
#include <sched.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <random>
#include <set>

#include "src/content/job_queue.h"
#include "src/content/worker_count.h"
#include "src/content/store_pipeline.h"
#include "src/crypto/sha.h"
#include "tests/src/mem_repo.h"
#include "tests/src/random_bytes.h"
#include "tests/src/temp_dir.h"
#include "tests/src/worker_counts.h"

namespace backup {
namespace {

// MiB is 1048576; the sizes below built from it are in bytes, while the sparse files are measured
// in kBlockSize instead.
constexpr uint64_t MiB = 1 << 20;

// Collects only the keys of the store's objects, so two stores compare equal when they hold the
// same ids, whatever the order or envelope bytes.
std::set<Id> ids_in(test::MemStore& store) {
    std::set<Id> ids;
    for (const auto& [id, envelope] : store.objects) ids.insert(id);
    return ids;
}

// A file of `blocks` 4 MiB blocks where the listed ones hold data and the
// rest are holes, never written.
void write_sparse(const std::string& path, size_t blocks, const std::set<size_t>& data,
                  const std::string& tail = {}) {
    // O_TRUNC empties any earlier file of this name, so only the blocks listed in `data` ever hold
    // written bytes.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    for (size_t b : data) {
        // Each data block is seeded with its own index, so two data blocks never get the same
        // bytes and every run gets the same file.
        const std::string bytes = test::random_string(kBlockSize, static_cast<unsigned>(b));
        // pwrite at b * kBlockSize writes one block without touching the gap before it, which
        // stays a hole.
        ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(b * kBlockSize)),
                  static_cast<ssize_t>(bytes.size()));
    }
    // ftruncate extends the length without writing. With blocks 4 and data {1}, blocks 0, 2 and 3
    // read as zeros but are never written.
    ASSERT_EQ(ftruncate(fd, static_cast<off_t>(blocks * kBlockSize)), 0);
    // The tail starts right after the last whole block, so "tail" gives a length of 4 * kBlockSize
    // + 4.
    if (!tail.empty()) {
        ASSERT_EQ(pwrite(fd, tail.data(), tail.size(), static_cast<off_t>(blocks * kBlockSize)),
                  static_cast<ssize_t>(tail.size()));
    }
    close(fd);
}

// st_blocks counts 512-byte units whatever the file system's block size, so this is the space
// actually allocated, below the length when the file has holes.
uint64_t allocated_bytes(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0);
    return static_cast<uint64_t>(st.st_blocks) * 512;
}

// The parameter is the worker count, taken from test::kWorkerCounts in the instantiation below.
class PipelineTest : public ::testing::TestWithParam<unsigned> {
  protected:
    test::TempDir dir;

    // The reference path: MemRepo::store_file straight away, with no StorePipeline, so its ids are
    // what the workers must reproduce.
    Id store_serially(test::MemRepo& repo, const std::string& name) {
        MappedFile f;
        EXPECT_EQ(f.open(dir.wide(name), false), ok);
        Id id;
        repo.store_file(f, f.size(), id);
        return id;
    }
    // Every call restores into the same "restored" file. It is closed before reading back, so the
    // comparison sees what the restore left.
    std::string restore(test::MemRepo& repo, const Id& id, uint64_t size) {
        JobQueue jobs(GetParam(), JobQueue::Failure::once);
        MappedFile f;
        EXPECT_EQ(f.open(dir.wide("restored"), true), ok);
        repo.restore_to_file(f, size, id, &jobs);
        f.close();
        return dir.read("restored");
    }
};

TEST_P(PipelineTest, SameIdsAndObjectsAsTheSerialPathAndEachRestoresWhole) {
    // Covers an empty file, one shorter than a block, exactly 4 MiB, one byte over, and two 10 MiB
    // files with the same seed and so the same bytes.
    const std::vector<std::pair<std::string, std::string>> files = {
        {"empty", ""},
        {"small", "a few bytes"},
        {"block", test::random_string(4 * MiB, 1)},
        {"block_and_one", test::random_string(4 * MiB + 1, 2)},
        {"ten", test::random_string(10 * MiB, 3)},
        {"ten_again", test::random_string(10 * MiB, 3)},  // every object shared with "ten"
    };
    for (const auto& [name, content] : files) dir.write(name, content);
    write_sparse(dir.file("sparse"), 4, {1}, "tail");

    // Two repositories: the serial one gives the expected ids, and the parallel one must end with
    // the same object set.
    test::MemRepo serial, parallel;
    std::vector<Id> expected;
    for (const auto& [name, content] : files) expected.push_back(store_serially(serial, name));
    expected.push_back(store_serially(serial, "sparse"));

    std::vector<Id> got;
    std::string listing;
    {
        StorePipeline pipeline(parallel, GetParam());
        for (const auto& [name, content] : files) {
            MappedFile f;
            ASSERT_EQ(f.open(dir.wide(name), false), ok);
            // The listing reads got.back() straight after this call, so the test expects the id to
            // be set by the time store_file returns.
            pipeline.store_file(f, f.size(), got.emplace_back());
            listing += to_hex(got.back()) + "\n";
        }
        MappedFile f;
        ASSERT_EQ(f.open(dir.wide("sparse"), false), ok);
        pipeline.store_file(f, f.size(), got.emplace_back());
        Id listing_id;
        // The listing is the newline-separated hex ids of the files. Its id must be the plain
        // sha256 of those bytes (checked below).
        pipeline.store_listing(reinterpret_cast<const uint8_t*>(listing.data()), listing.size(),
                               listing_id);
        // finish runs inside the scope, so every stored object is in `parallel` before the sets
        // are compared.
        pipeline.finish();
        EXPECT_EQ(listing_id, sha256(listing));
    }
    EXPECT_EQ(got, expected);
    std::set<Id> serial_ids = ids_in(serial.store);
    // The serial path never stored a listing, so its id is added before comparing.
    serial_ids.insert(sha256(listing));
    EXPECT_EQ(ids_in(parallel.store), serial_ids);

    for (size_t i = 0; i < files.size(); ++i)
        EXPECT_EQ(restore(parallel, got[i], files[i].second.size()), files[i].second)
            << files[i].first;
    // The length is 4 blocks plus the 4 bytes of "tail", as write_sparse made it.
    EXPECT_EQ(restore(parallel, got.back(), 4 * kBlockSize + 4), dir.read("sparse"));
}

// The walk leaves a larger file once the workers have read it, before its
// digest ends: the file is rewritten at once, and what is stored is still
// what was read; the slots of the files in flight together come out as the
// serial path's ids.
TEST_P(PipelineTest, LaterSlotsMatchTheSerialPathAndTheFileIsFreeOnReturn) {
    // Lengths chosen around kBlockSize: three blocks and 5 bytes, one block and 1 byte, and
    // exactly two blocks.
    const std::vector<std::string> contents = {test::random_string(3 * kBlockSize + 5, 11),
                                               test::random_string(kBlockSize + 1, 12),
                                               test::random_string(2 * kBlockSize, 13)};
    test::MemRepo serial, parallel;
    std::vector<Id> expected;
    for (size_t i = 0; i < contents.size(); ++i) {
        dir.write("f" + std::to_string(i), contents[i]);
        expected.push_back(store_serially(serial, "f" + std::to_string(i)));
    }
    std::vector<StorePipeline::IdSlot> slots;
    {
        StorePipeline pipeline(parallel, GetParam());
        for (size_t i = 0; i < contents.size(); ++i) {
            const std::string name = "f" + std::to_string(i);
            {
                // The inner scope closes the mapping before the file is rewritten.
                MappedFile f;
                ASSERT_EQ(f.open(dir.wide(name), false), ok);
                slots.push_back(pipeline.store_file_later(f, f.size()));
            }
            // Overwritten with 'x' at the same length as soon as store_file_later returns. A slot
            // matching the serial id shows the stored bytes are those read before.
            dir.write(name, std::string(contents[i].size(), 'x'));
        }
        pipeline.finish();
    }
    for (size_t i = 0; i < contents.size(); ++i) {
        // Slots are read only after finish, when each holds its file's id.
        EXPECT_EQ(*slots[i], expected[i]) << i;
        EXPECT_EQ(restore(parallel, *slots[i], contents[i].size()), contents[i]) << i;
    }
}

// A content whose blocks are mostly zeros comes back with holes where they were.
TEST_P(PipelineTest, ZeroBlocksRestoreAsHoles) {
    // Six blocks, only block 2 with data, then the 3 bytes of "end", for a length of 6 *
    // kBlockSize + 3.
    write_sparse(dir.file("sparse"), 6, {2}, "end");
    test::MemRepo repo;
    const Id id = store_serially(repo, "sparse");
    const uint64_t size = 6 * kBlockSize + 3;
    EXPECT_EQ(restore(repo, id, size), dir.read("sparse"));
    // One data block and the tail page; the file system may add a little.
    EXPECT_LT(allocated_bytes(dir.file("restored")), 2 * kBlockSize);
}

// Fails the write of one id with `disk_full`.
class FailingStore : public test::MemStore {
  public:
    // Only a write_raw for this id returns disk_full; every other write goes to MemStore as usual.
    Id refused;
    Status write_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        if (id == refused) return disk_full;
        return MemStore::write_raw(envelope, length, id);
    }
};

TEST_P(PipelineTest, FailedBlockFailsTheRunAndNothingNamingItIsStored) {
    const std::string content = test::random_string(3 * kBlockSize, 5);
    dir.write("big", content);
    auto failing = std::make_unique<FailingStore>();
    FailingStore& store = *failing;
    // The id of the first block is taken as sha256 of its kBlockSize bytes, the same id the test
    // then expects to be refused.
    store.refused = sha256(content.data(), kBlockSize);  // the first block
    // The repository owns the store, so `store` stays as a reference to inspect its objects after
    // the failure.
    test::MemRepo repo(std::move(failing), std::make_unique<test::MemCatalogue>());
    StorePipeline pipeline(repo, GetParam());
    MappedFile f;
    ASSERT_EQ(f.open(dir.wide("big"), false), ok);
    Id file_id, listing_id;
    // The failure may surface from store_file, store_listing or finish. If none of them throws,
    // the run is reported as wrongly passing.
    try {
        pipeline.store_file(f, f.size(), file_id);
        const std::string listing = to_hex(file_id);
        pipeline.store_listing(reinterpret_cast<const uint8_t*>(listing.data()), listing.size(),
                               listing_id);
        pipeline.finish();
        FAIL() << "the refused block did not fail the run";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), disk_full);
    }
    EXPECT_EQ(store.objects.count(file_id), 0u) << "the index names a block that is missing";
    EXPECT_EQ(store.objects.count(listing_id), 0u);
    EXPECT_EQ(store.objects.count(store.refused), 0u);
}

TEST_P(PipelineTest, DamagedBlockFailsItsRestoreAndTheNextFileStillRestores) {
    // The damaged file spans three blocks; the sound one, 9 MiB, is restored afterwards with the
    // same queue.
    const std::string damaged = test::random_string(3 * kBlockSize, 6), sound = test::random_string(9 * MiB, 7);
    dir.write("damaged", damaged);
    dir.write("sound", sound);
    test::MemRepo repo;
    const Id damaged_id = store_serially(repo, "damaged");
    const Id sound_id = store_serially(repo, "sound");
    // Flips one bit at byte 100 of the object of the second block, which covers bytes kBlockSize
    // to 2 * kBlockSize.
    repo.objects.at(sha256(damaged.data() + kBlockSize, kBlockSize))[100] ^= 1;

    // One queue for both restores, so the second shows that a failed restore leaves the queue
    // usable.
    JobQueue jobs(GetParam(), JobQueue::Failure::once);
    MappedFile f;
    ASSERT_EQ(f.open(dir.wide("out1"), true), ok);
    try {
        repo.restore_to_file(f, damaged.size(), damaged_id, &jobs);
        FAIL() << "damage passed as content";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), failed);
    }
    MappedFile g;
    ASSERT_EQ(g.open(dir.wide("out2"), true), ok);
    repo.restore_to_file(g, sound.size(), sound_id, &jobs);
    g.close();
    EXPECT_EQ(dir.read("out2"), sound);
}

// Runs every PipelineTest once per count in test::kWorkerCounts, named by test::workers_name.
INSTANTIATE_TEST_SUITE_P(Workers, PipelineTest, test::kWorkerCounts, test::workers_name);

}  // namespace
}  // namespace backup

namespace backup {
namespace {

// The default worker count follows the cores this process may use, not the
// machine's: under a CPU set of one core, one worker.
TEST(WorkerCountTest, TheDefaultFollowsTheCpuSet) {
    // Keeps the current CPU set so it can be put back.
    cpu_set_t before;
    ASSERT_EQ(sched_getaffinity(0, sizeof before, &before), 0);
    // Finds the lowest CPU in the set. The loop ends because the running process has at least one
    // CPU in its set.
    int first = 0;
    while (!CPU_ISSET(first, &before)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
    // 0 selects the default, so the next read of worker_count reflects the single-core set.
    set_worker_count(0);
    const unsigned under_one = worker_count();
    // The set is restored before the checks, so a failed expectation does not leave the process
    // pinned to one core.
    ASSERT_EQ(sched_setaffinity(0, sizeof before, &before), 0);
    EXPECT_EQ(under_one, 1u);
    // Read again after the restore: the default follows the current set rather than a count fixed
    // at the first read.
    EXPECT_EQ(worker_count(), static_cast<unsigned>(CPU_COUNT(&before)));
    set_worker_count(3);
    EXPECT_EQ(worker_count(), 3u);
    // Returns to the default for the tests that follow.
    set_worker_count(0);
}

}  // namespace
}  // namespace backup
