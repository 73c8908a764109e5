// The pack store with readers and commits beside its writer: large
// envelopes are copied outside the store's lock, so a failed copy, a
// duplicate id, a reader and a commit may all meet a copy in flight.
#include "src/repository/pack_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "src/base/exception.h"
#include "src/crypto/sha.h"
#include "src/repository/repository.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

constexpr uint8_t kPoison = 0xEE;  // a copy of an envelope starting with this byte fails

// The operating system, but a write of a poisoned envelope fails with EIO.
class PoisonedWrites : public PosixFileSystem {
  public:
    ssize_t pwrite(int fd, const void* bytes, size_t length, off_t offset) override {
        ++writes;
        if (length > 0 && *static_cast<const uint8_t*>(bytes) == kPoison) {
            errno = EIO;
            return -1;
        }
        return PosixFileSystem::pwrite(fd, bytes, length, offset);
    }
    // A full volume: reserving space fails as the kernel says it.
    int allocate(int fd, off_t offset, off_t length) override {
        return full ? ENOSPC : PosixFileSystem::allocate(fd, offset, length);
    }
    std::atomic<int> writes{0};
    std::atomic<bool> full{false};
};

std::vector<uint8_t> envelope(uint32_t thread, uint32_t n, size_t length, bool poisoned) {
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<uint8_t>(thread * 131 + n * 7 + i);
    bytes[0] = poisoned ? kPoison : static_cast<uint8_t>(n % 200);
    return bytes;
}

struct Written {
    Id id;
    std::vector<uint8_t> bytes;
};

class PackStoreTest : public ::testing::Test {
  protected:
    std::unique_ptr<PackStore> open() {
        auto hold = std::make_shared<const FolderHold>(file_locator(dir.path()), dir.path(),
                                                      FolderUse::create, false);
        return std::make_unique<PackStore>(hold, false, fs);
    }
    static void expect_held(PackStore& store, const std::vector<Written>& held,
                            const std::vector<Id>& lost) {
        std::vector<uint8_t> buffer(1 << 20);
        for (const Written& w : held) {
            ASSERT_TRUE(store.exists(w.id));
            uint64_t n = buffer.size();
            store.read_raw(buffer.data(), n, w.id);
            ASSERT_EQ(n, w.bytes.size());
            EXPECT_EQ(std::memcmp(buffer.data(), w.bytes.data(), n), 0);
        }
        for (const Id& id : lost) EXPECT_FALSE(store.exists(id));
    }

    test::TempDir dir;
    PoisonedWrites fs;
};

// As production uses it: one writer at a time (the repository serialises
// them), with readers and commits beside it. A reader sees an envelope whole
// or not at all, even the one being copied, and never one whose copy failed.
TEST_F(PackStoreTest, ReadersBesideTheWriterSeeWholeEnvelopesAndAFailedCopyLeavesNothing) {
    constexpr uint32_t kRounds = 8, kEach = 24, kReaders = 3;
    auto store = open();
    struct Planned {
        Written envelope;
        bool poisoned;
    };
    std::vector<Planned> plan;
    for (uint32_t t = 0; t < kRounds; ++t)
        for (uint32_t n = 0; n < kEach; ++n) {
            // Small and large envelopes; some large copies fail.
            const size_t length = n % 3 == 0 ? 1000 + n : (64 << 10) + n * 9000 + t * 256;
            const bool poisoned = n % 5 == 4 && n % 3 != 0;  // large ones: small go through the view
            std::vector<uint8_t> bytes = envelope(t, n, length, poisoned);
            const Id id = sha256(bytes.data(), bytes.size());
            plan.push_back({{id, std::move(bytes)}, poisoned});
        }
    // Written twice: the second write finds it and adds nothing.
    plan.push_back(plan[1]);

    std::atomic<size_t> writing{0};  // the plan's entry being written; plan.size() at the end
    std::atomic<size_t> reads{0};
    auto read_back = [&](std::vector<uint8_t>& buffer, const Planned& p) {
        if (!store->exists(p.envelope.id)) return;
        EXPECT_FALSE(p.poisoned) << "a failed copy is seen";
        uint64_t n = buffer.size();
        store->read_raw(buffer.data(), n, p.envelope.id);
        ASSERT_EQ(n, p.envelope.bytes.size());
        EXPECT_EQ(std::memcmp(buffer.data(), p.envelope.bytes.data(), n), 0);
        ++reads;
    };
    std::thread committer([&] {
        while (writing < plan.size()) store->commit();
    });
    std::vector<std::thread> readers;
    for (uint32_t r = 0; r < kReaders; ++r)
        readers.emplace_back([&, r] {
            std::vector<uint8_t> buffer(1 << 20);
            for (size_t turn = r; writing < plan.size(); ++turn) {
                const size_t now = std::min(writing.load(), plan.size() - 1);
                read_back(buffer, plan[now]);             // the one in flight
                read_back(buffer, plan[turn % (now + 1)]);  // one written before
            }
        });
    std::vector<Written> held;
    std::vector<Id> lost;
    for (size_t i = 0; i < plan.size(); ++i, ++writing) {
        const Planned& p = plan[i];
        Status written;
        EXPECT_NO_THROW(written = store->write_raw(p.envelope.bytes.data(),
                                                   p.envelope.bytes.size(), p.envelope.id));
        const bool stored = written == ok;
        EXPECT_EQ(stored, !p.poisoned) << "envelope " << i << ": " << written;
        if (!stored) {
            EXPECT_EQ(written.code(), os_error);
        }
        if (!stored)
            lost.push_back(p.envelope.id);
        else if (i + 1 < plan.size())
            held.push_back(p.envelope);
    }
    committer.join();
    for (std::thread& r : readers) r.join();
    EXPECT_GT(reads.load(), 0u) << "the readers read nothing";

    expect_held(*store, held, lost);
    store->commit();
    store.reset();
    store = open();
    expect_held(*store, held, lost);
    // Every envelope once, nothing for the failed copies.
    size_t listed = 0;
    store->list_objects([&](std::span<const Id> ids) { listed += ids.size(); });
    EXPECT_EQ(listed, held.size());
}

// A batch of small envelopes is one write: each in a slot of its own, as
// single writes would place them; an id already stored or met twice in the
// batch is written once; a failed write publishes none of the batch.
TEST_F(PackStoreTest, BatchLandsInOneWriteAndAFailedBatchLeavesNothing) {
    auto store = open();
    std::vector<Written> batch;
    for (uint32_t n = 0; n < 5; ++n) {
        std::vector<uint8_t> bytes = envelope(1, n, 300 + n * 517, false);
        batch.push_back({sha256(bytes.data(), bytes.size()), std::move(bytes)});
    }
    ASSERT_EQ(store->write_raw(batch[2].bytes.data(), batch[2].bytes.size(), batch[2].id), ok);
    std::vector<EnvelopeRef> refs;
    for (const Written& w : batch) refs.push_back({w.id, w.bytes.data(), w.bytes.size()});
    refs.push_back(refs[0]);  // the same id twice in one batch
    const int before = fs.writes;
    ASSERT_EQ(store->write_many(refs), ok);
    EXPECT_EQ(fs.writes - before, 1);
    expect_held(*store, batch, {});

    std::vector<uint8_t> poisoned = envelope(2, 0, 700, true);
    std::vector<uint8_t> good = envelope(2, 1, 900, false);
    const std::vector<Id> failing = {sha256(poisoned.data(), poisoned.size()),
                                     sha256(good.data(), good.size())};
    const std::vector<EnvelopeRef> bad = {{failing[0], poisoned.data(), poisoned.size()},
                                          {failing[1], good.data(), good.size()}};
    Status batch_written;
    EXPECT_NO_THROW(batch_written = store->write_many(bad));
    EXPECT_EQ(batch_written.code(), os_error) << batch_written;
    EXPECT_EQ(batch_written.os_code(), EIO);
    EXPECT_NE(batch_written.message().find(dir.path() + "/0.pck"), std::string::npos)
        << batch_written;
    expect_held(*store, batch, failing);

    store->commit();
    store.reset();
    store = open();
    expect_held(*store, batch, failing);
    // The slots follow one another as single writes lay them out: nothing lost between.
    uint64_t slots = 0;
    for (const Written& w : batch) slots += slot_size(w.bytes.size());
    EXPECT_EQ(std::filesystem::file_size(dir.path() + "/0.pck"), slots);
}

// A full volume is a result of the write, not an exception: every write
// path says disk_full and names the pack it could not make, leaves no pack
// behind, and writes once there is room again.
TEST_F(PackStoreTest, FullDiskIsAStatusNamingThePack) {
    struct Case {
        const char* name;
        size_t length;
        bool batch;
    };
    for (const Case c : {Case{"small, under the lock", 700, false},
                         Case{"large, outside the lock", 200 << 10, false},
                         Case{"a batch", 900, true}}) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(dir.path());
        std::filesystem::create_directories(dir.path());
        auto store = open();
        const std::vector<uint8_t> bytes = envelope(3, 1, c.length, false);
        const Id id = sha256(bytes.data(), bytes.size());
        const EnvelopeRef ref{id, bytes.data(), bytes.size()};
        auto write = [&] {
            return c.batch ? store->write_many(std::span<const EnvelopeRef>(&ref, 1))
                           : store->write_raw(bytes.data(), bytes.size(), id);
        };
        fs.full = true;
        Status s;
        EXPECT_NO_THROW(s = write());
        EXPECT_EQ(s.code(), disk_full) << s;
        EXPECT_NE(s.message().find(dir.path() + "/0.pck"), std::string::npos) << s;
        EXPECT_FALSE(store->exists(id));
        EXPECT_FALSE(std::filesystem::exists(dir.path() + "/0.pck"));
        fs.full = false;
        EXPECT_OK(write());
        expect_held(*store, {{id, bytes}}, {});
    }
}

}  // namespace
}  // namespace backup
