/*
 * Exercises ObjectPack, which keeps objects in a data file 1.pck and lists them in an index 1.idx
 * that a commit replaces by writing 1.idx.tmp and renaming it. Each test works through the
 * fixture's open(), then put, remove, replace and commit, and checks file sizes and bytes on disk.
 * In these tests objects sit in slots rounded up to multiples of 256 bytes (48 → 256, 300 → 512,
 * 200000 → 200192). Space freed by a removal is reused only after a commit, and a read-write open
 * drops data past the last committed object. Damaged or linked files must be reported by name and
 * left byte for byte, and a crash or failed rename during commit must leave the last committed
 * index in force.
 */
#include "src/store/pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "src/base/coding.h"
#include "src/base/exception.h"
#include "src/crypto/sha.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"
#include "tests/src/watching_file_system.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Filler that carries its own length where an envelope does: an open checks
// it at the last entry before it drops trailing data.
std::vector<uint8_t> blob(size_t n, uint8_t fill) {
    std::vector<uint8_t> bytes(n, fill);
    // Every blob in these tests is at least 10 bytes long, so each carries its length at bytes
    // 4–7.
    if (n >= 8) coding::put_u32(bytes.data() + 4, static_cast<uint32_t>(n));
    return bytes;
}
// Ids depend only on i, not on the bytes, so a test can offer different bytes under an id already
// stored.
Id id_of(int i) {
    return sha256("object " + std::to_string(i));
}

class PackTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    // Pack path without extension; the pack's files in dir are 1.pck, 1.idx and 1.idx.tmp.
    std::string base = dir.wide("1");

    // Creates pack 1 on first use, opens it afterwards.
    std::unique_ptr<ObjectPack> open(bool read_only = false) {
        auto p = std::make_unique<ObjectPack>();
        // The access mode depends on whether 1.pck exists yet, so read_only has an effect only
        // once a pack has been created.
        p->open_pack(base, !dir.exists("1.pck") ? ObjectPack::Access::create
                           : read_only          ? ObjectPack::Access::read_only
                                                : ObjectPack::Access::read_write);
        EXPECT_TRUE(p->data_open());
        return p;
    }
    // Returns ~0ull when stat fails, so a missing file is told apart from an empty one.
    uint64_t file_size(const char* ext) {
        struct stat st {};
        return stat((dir.file("1") + ext).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size)
                                                             : ~0ull;
    }
    // Object 1 committed in its 256-byte slot, then 512 bytes no index names,
    // as a crash between writing and committing leaves them.
    void commit_one_then_append_uncommitted_bytes() {
        {
            auto p = open();
            EXPECT_OK(p->put(id_of(1), blob(48, 1).data(), 48));
            p->commit();
        }
        // Appends 512 bytes after the committed 256-byte slot, leaving a 768-byte data file.
        std::FILE* f = std::fopen(dir.file("1.pck").c_str(), "ab");
        std::fwrite(std::string(512, 'x').data(), 1, 512, f);
        std::fclose(f);
    }
    // cap goes in as the 1 MiB capacity, above any blob here, and comes out as the number of bytes
    // read, to which the buffer is cut.
    std::vector<uint8_t> get(ObjectPack& p, const Id& id) {
        std::vector<uint8_t> buf(1 << 20);
        uint64_t cap = buf.size();
        EXPECT_EQ(p.get(id, buf.data(), cap), ok);
        buf.resize(cap);
        return buf;
    }
};

TEST_F(PackTest, NewPackPutCommitAndReopen) {
    {
        auto p = open();
        // A 32-byte index is the header with no records.
        EXPECT_EQ(file_size(".idx"), 32u) << "a new pack has a committed empty index at once";
        EXPECT_EQ(p->put(id_of(1), blob(48, 1).data(), 48), ok);
        p->commit();
        // One object adds a 48-byte record: 32 + 48 = 80.
        EXPECT_EQ(file_size(".idx"), 80u);
        EXPECT_EQ(file_size(".pck"), 256u);
        const std::string idx = dir.read("1.idx");
        EXPECT_EQ(idx.substr(0, 4), "sbpk");
        // The u64 at byte 8 of the header holds the object count.
        EXPECT_EQ(coding::get_u64(reinterpret_cast<const uint8_t*>(idx.data()) + 8), 1u);
    }
    auto p = open();
    EXPECT_TRUE(p->contains(id_of(1)));
    EXPECT_EQ(get(*p, id_of(1)), blob(48, 1));

    std::vector<uint8_t> small(10);
    uint64_t cap = small.size();
    // A buffer smaller than the object still yields ok; only the first 10 bytes are copied.
    EXPECT_EQ(p->get(id_of(1), small.data(), cap), ok);
    EXPECT_EQ(cap, 10u) << "reads at most the capacity";
    EXPECT_EQ(p->get(id_of(2), small.data(), cap), not_found);
}

TEST_F(PackTest, PutOfAPresentIdWritesNothing) {
    auto p = open();
    ASSERT_EQ(p->put(id_of(1), blob(300, 1).data(), 300), ok);
    // The second put finds the id and keeps the first bytes; only one 512-byte slot is in the
    // file.
    ASSERT_EQ(p->put(id_of(1), blob(300, 2).data(), 300), ok);
    p->commit();
    EXPECT_EQ(file_size(".pck"), 512u);
    EXPECT_EQ(get(*p, id_of(1)), blob(300, 1));
}

TEST_F(PackTest, FreedSlotIsReusedOnlyAfterCommit) {
    auto p = open();
    // Three 1000-byte objects fill 3 × 1024 = 3072 bytes.
    for (int i = 1; i <= 3; ++i)
        EXPECT_OK(p->put(id_of(i), blob(1000, uint8_t(i)).data(), 1000));  // slots of 1024
    p->commit();
    ASSERT_EQ(p->remove(id_of(2)), ok);
    EXPECT_EQ(p->remove(id_of(2)), not_found);
    // Object 2's slot is freed but not yet committed, so object 4 is appended, making 4096.
    EXPECT_OK(p->put(id_of(4), blob(1000, 4).data(), 1000));
    p->commit();
    EXPECT_EQ(file_size(".pck"), 4096u) << "before a commit the hole is not reused";
    // After the commit, 900 bytes need a 1024-byte slot, exactly the size of object 2's hole.
    EXPECT_OK(p->put(id_of(5), blob(900, 5).data(), 900));
    p->commit();
    EXPECT_EQ(file_size(".pck"), 4096u) << "after it an exact fit goes into the hole";
    EXPECT_EQ(get(*p, id_of(5)), blob(900, 5));
    EXPECT_EQ(get(*p, id_of(3)), blob(1000, 3));
}

TEST_F(PackTest, AdjacentReleasesCoalesceInAnyOrder) {
    // Orders that free the middle region first, last, and between its neighbours.
    const int orders[][3] = {{1, 2, 3}, {3, 2, 1}, {2, 1, 3}, {1, 3, 2}};
    for (const auto& order : orders) {
        test::TempDir d;
        ObjectPack p;
        p.open_pack(d.wide("1"), ObjectPack::Access::create);
        // Four 256-byte objects each take exactly one 256-byte slot, giving a 1024-byte file.
        for (int i = 1; i <= 4; ++i) EXPECT_OK(p.put(id_of(i), blob(256, uint8_t(i)).data(), 256));
        p.commit();
        for (int i : order) EXPECT_OK(p.remove(id_of(i)));
        p.commit();
        // One free region of 768 bytes: a 768-byte object now fits exactly.
        EXPECT_OK(p.put(id_of(9), blob(768, 9).data(), 768));
        p.commit();
        struct stat st {};
        stat(d.file("1.pck").c_str(), &st);
        // Freeing objects 1–3 in any order leaves one 768-byte region; object 9 fills it, and
        // object 4 still ends the file at 1024.
        EXPECT_EQ(st.st_size, 1024) << order[0] << order[1] << order[2];
    }
}

TEST_F(PackTest, LargeRegionsAreSplitSmallOnesOnlyFitExactly) {
    auto p = open();
    EXPECT_OK(p->put(id_of(1), blob(200000, 1).data(), 200000));  // slot 200192
    EXPECT_OK(p->put(id_of(2), blob(1000, 2).data(), 1000));      // slot 1024
    // Keeping a last object keeps the file end in place after objects 1 and 2 are freed, so their
    // space stays inside the file instead of being trimmed.
    EXPECT_OK(p->put(id_of(3), blob(10, 3).data(), 10));          // keeps the file end
    p->commit();
    EXPECT_OK(p->remove(id_of(1)));
    EXPECT_OK(p->remove(id_of(2)));
    p->commit();
    const uint64_t end = file_size(".pck");
    EXPECT_OK(p->put(id_of(4), blob(500, 4).data(),
                     500));  // 512: no exact fit, split of the large region
    EXPECT_OK(p->put(id_of(5), blob(1000, 5).data(), 1000));  // exact fit of the 1024 hole
    p->commit();
    // Both new objects landed in space freed by objects 1 and 2.
    EXPECT_EQ(file_size(".pck"), end) << "nothing was appended";
    for (int i : {3, 4, 5}) EXPECT_FALSE(get(*p, id_of(i)).empty());
}

TEST_F(PackTest, ReplaceMovesTheObjectAndKeepsTheOldSlotUntilCommit) {
    auto p = open();
    EXPECT_OK(p->put(id_of(1), blob(100, 1).data(), 100));
    p->commit();
    // replace puts the new bytes in another slot and serves them before any commit.
    ASSERT_EQ(p->replace(id_of(1), blob(60, 7).data(), 60), ok);
    EXPECT_EQ(get(*p, id_of(1)), blob(60, 7));
    p->commit();
    // The old 256-byte slot at offset 0 and the new one after it make 512 bytes.
    EXPECT_EQ(file_size(".pck"), 512u);
    p.reset();
    auto again = open();
    EXPECT_EQ(get(*again, id_of(1)), blob(60, 7));
    EXPECT_EQ(file_size(".pck"), 512u) << "the old slot is free space below the last object";
}

TEST_F(PackTest, TrailingDataAfterTheLastCommitIsDropped) {
    commit_one_then_append_uncommitted_bytes();
    auto p = open();
    // The read-write open cut the file back to the end of the committed slot: 768 → 256.
    EXPECT_EQ(file_size(".pck"), 256u);
    EXPECT_TRUE(p->contains(id_of(1)));
}

TEST_F(PackTest, RemovingEverythingLeavesAnEmptyIndexAndTheNextOpenEmptiesTheData) {
    {
        auto p = open();
        EXPECT_OK(p->put(id_of(1), blob(48, 1).data(), 48));
        p->commit();
        EXPECT_OK(p->remove(id_of(1)));
        p->commit();
        // After removing the only object, the index is the bare 32-byte header.
        EXPECT_EQ(file_size(".idx"), 32u);
    }
    open();
    EXPECT_EQ(file_size(".pck"), 0u);
}

// Damage that must never cost the data: each case is opened read-write and
// read-only; the pack is reported with its file named, nothing is written to
// it (the files stay byte for byte), and what can still be read is served.
TEST_F(PackTest, DamagedFilesAreReportedByNameAndNeverWritten) {
    struct Case {
        const char* what;
        std::function<void(test::TempDir&)> damage;
        const char* named;     // in damage()
        bool second_readable;  // object 2 still served
    };
    // Overwrites the two header counts at bytes 8 and 16 with n and m, leaving the records as they
    // are.
    auto rewrite_count = [](test::TempDir& d, uint64_t n, uint64_t m) {
        std::string idx = d.read("1.idx");
        coding::put_u64(reinterpret_cast<uint8_t*>(idx.data()) + 8, n);
        coding::put_u64(reinterpret_cast<uint8_t*>(idx.data()) + 16, m);
        d.write("1.idx", idx);
    };
    // The pack built below has two 256-byte slots and a 32 + 2 × 48 = 128-byte index. A 100-byte
    // cut ends inside the second record, 20 bytes inside the header, and 300 bytes inside the
    // second slot. A count of 3 claims a record the file lacks, and a free count of ~0ull / 8 at
    // 16 bytes per free record exceeds 64 bits.
    const Case cases[] = {
        {"index cut to 100 bytes", [](test::TempDir& d) { truncate(d.file("1.idx").c_str(), 100); },
         "1.idx", false},
        {"index cut to 20 bytes", [](test::TempDir& d) { truncate(d.file("1.idx").c_str(), 20); },
         "1.idx", false},
        {"index emptied", [](test::TempDir& d) { truncate(d.file("1.idx").c_str(), 0); }, "1.idx",
         false},
        {"index deleted", [](test::TempDir& d) { unlink(d.file("1.idx").c_str()); }, "1.idx",
         false},
        {"foreign index", [](test::TempDir& d) { d.write("1.idx", "XXXX" + std::string(60, 0)); },
         "1.idx", false},
        {"index promises more records", [&](test::TempDir& d) { rewrite_count(d, 3, 0); }, "1.idx",
         false},
        {"overflowing free count", [&](test::TempDir& d) { rewrite_count(d, 2, ~0ull / 8); },
         "1.idx", false},
        {"index is a folder",
         [](test::TempDir& d) {
             // The index is replaced by a folder of the same name, which an open must report
             // rather than read or overwrite.
             unlink(d.file("1.idx").c_str());
             mkdir(d.file("1.idx").c_str(), 0700);
         },
         "1.idx", false},
        {"data cut short", [](test::TempDir& d) { truncate(d.file("1.pck").c_str(), 300); },
         "1.pck", false},
        {"data deleted", [](test::TempDir& d) { unlink(d.file("1.pck").c_str()); }, "1.pck", false},
    };
    // Every case runs once read-write and once read-only, each time on a pack of its own.
    for (const Case& c : cases) {
        for (const bool read_only : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (read_only ? ", read-only" : ", read-write"));
            test::TempDir d;
            {
                ObjectPack p;
                p.open_pack(d.wide("1"), ObjectPack::Access::create);
                EXPECT_OK(p.put(id_of(1), blob(200, 1).data(), 200));
                EXPECT_OK(p.put(id_of(2), blob(200, 2).data(), 200));
                p.commit();
            }
            c.damage(d);
            auto contents = [&d](const char* name) {
                return fs::is_regular_file(d.file(name)) ? d.read(name) : std::string("<none>");
            };
            // Snapshots taken after the damage; the open and commit below must leave them as they
            // are.
            const std::string pck = contents("1.pck"), idx = contents("1.idx");
            {
                ObjectPack p;
                p.open_pack(d.wide("1"), read_only ? ObjectPack::Access::read_only
                                                   : ObjectPack::Access::read_write);
                ASSERT_TRUE(p.damaged());
                EXPECT_NE(p.damage().find(c.named), std::string::npos) << p.damage();
                // Writes to a damaged pack are refused; commit is still called to show that it
                // then writes nothing, not even a temporary index.
                EXPECT_NE(p.put(id_of(3), blob(48, 3).data(), 48), ok);
                EXPECT_NE(p.remove(id_of(1)), ok);
                p.commit();
            }
            EXPECT_EQ(contents("1.pck"), pck) << "the data is untouched";
            EXPECT_EQ(contents("1.idx"), idx) << "the index is untouched";
            EXPECT_FALSE(d.exists("1.idx.tmp"));
        }
    }
}

// A crash between creating N.pck and writing its first index leaves an empty
// data file alone: nothing can be lost, so it opens as a new pack.
TEST_F(PackTest, AnEmptyPackWithoutIndexIsNewNotDamaged) {
    for (const bool read_only : {true, false}) {
        SCOPED_TRACE(read_only ? "read-only" : "read-write");
        test::TempDir d;
        // Only an empty 1.pck, with no index beside it.
        d.write("1.pck", "");
        ObjectPack p;
        p.open_pack(d.wide("1"),
                    read_only ? ObjectPack::Access::read_only : ObjectPack::Access::read_write);
        EXPECT_FALSE(p.damaged()) << p.damage();
        EXPECT_EQ(p.object_count(), 0u);
        EXPECT_EQ(d.exists("1.idx"), !read_only) << "only a writer commits the empty index";
        if (!read_only) {
            // The pack then takes objects as a freshly created one would.
            ASSERT_EQ(p.put(id_of(1), blob(200, 1).data(), 200), ok);
            p.commit();
        }
    }
}

TEST_F(PackTest, ACutShortPackStillServesTheObjectsItHoldsWhole) {
    {
        auto p = open();
        EXPECT_OK(p->put(id_of(1), blob(200, 1).data(), 200));
        EXPECT_OK(p->put(id_of(2), blob(200, 2).data(), 200));
        p->commit();
    }
    // The cut falls right after object 1's 256-byte slot, so object 2's slot is gone entirely.
    ASSERT_EQ(truncate(dir.file("1.pck").c_str(), 256), 0);
    ObjectPack p;
    p.open_pack(base, ObjectPack::Access::read_write);
    ASSERT_TRUE(p.damaged());
    // The message counts the objects whose slots lie past the end of the cut file.
    EXPECT_NE(p.damage().find("1 objects lost"), std::string::npos) << p.damage();
    EXPECT_EQ(get(p, id_of(1)), blob(200, 1));
    EXPECT_FALSE(p.contains(id_of(2)));
}

TEST_F(PackTest, AReadOnlyOpenNeverDropsUncommittedTrailingData) {
    commit_one_then_append_uncommitted_bytes();
    {
        auto p = open(true);
        EXPECT_FALSE(p->damaged());
        EXPECT_EQ(get(*p, id_of(1)), blob(48, 1));
        EXPECT_NE(p->put(id_of(2), blob(48, 2).data(), 48), ok);
    }
    // The appended 512 bytes are still there: 256 + 512 = 768.
    EXPECT_EQ(file_size(".pck"), 768u);
}

TEST_F(PackTest, FreedSlotsAreGivenBackAtCommitAndTheTailIsTrimmed) {
    {
        auto p = open();
        for (int i = 1; i <= 4; ++i)
            EXPECT_OK(p->put(id_of(i), blob(100000, uint8_t(i)).data(), 100000));
        p->commit();
        EXPECT_OK(p->remove(id_of(2)));
        EXPECT_OK(p->remove(id_of(4)));
        p->commit();
        // freed_bytes counts both freed slots, object 4's included, though its slot went with the
        // tail.
        EXPECT_EQ(p->freed_bytes(), 2 * slot_size(100000));
        EXPECT_EQ(file_size(".pck"), 3 * slot_size(100000)) << "the last slot went with the tail";
        EXPECT_EQ(get(*p, id_of(3)), blob(100000, 3));
    }
    struct stat st {};
    ASSERT_EQ(stat(dir.file("1.pck").c_str(), &st), 0);
    // st_blocks counts 512-byte blocks; fewer than three slots' worth means object 2's space was
    // given back to the file system.
    EXPECT_LT(static_cast<uint64_t>(st.st_blocks) * 512, 3 * slot_size(100000))
        << "the hole of object 2 holds no blocks";
    auto p = open();
    EXPECT_EQ(get(*p, id_of(1)), blob(100000, 1));
    EXPECT_EQ(get(*p, id_of(3)), blob(100000, 3));
    EXPECT_FALSE(p->contains(id_of(2)));
}

TEST_F(PackTest, PlantedLinksAreNeverWrittenThrough) {
    {
        auto p = open();
        EXPECT_OK(p->put(id_of(1), blob(48, 1).data(), 48));
        p->commit();
    }
    dir.write("victim", "precious");
    // A link named like the temporary index points at another file in the folder.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("1.idx.tmp").c_str()), 0);
    {
        auto p = open();
        EXPECT_OK(p->put(id_of(2), blob(48, 2).data(), 48));
        p->commit();
    }
    // The commit did not write through the link, yet the new index took effect, as the next open
    // shows.
    EXPECT_EQ(dir.read("victim"), "precious");
    auto p = open();
    EXPECT_TRUE(p->contains(id_of(2)));

    ASSERT_EQ(rename(dir.file("1.pck").c_str(), dir.file("real.pck").c_str()), 0);
    // The data file itself becomes a link to the outside file.
    ASSERT_EQ(symlink(dir.file("victim").c_str(), dir.file("1.pck").c_str()), 0);
    ObjectPack linked;
    linked.open_pack(base, ObjectPack::Access::read_write);
    EXPECT_TRUE(linked.damaged());
    // Closing a damaged pack writes nothing through the link.
    linked.close_pack();
    EXPECT_EQ(dir.read("victim"), "precious");
}

TEST_F(PackTest, CrashBetweenWritingAndRenamingTheIndexLosesNothingCommitted) {
    {
        auto p = open();
        EXPECT_OK(p->put(id_of(1), blob(48, 1).data(), 48));
        p->commit();
    }
    // The child dies right after the new index is written and flushed.
    EXPECT_EXIT(
        {
            test::WatchingFileSystem fs;
            ObjectPack p(fs);
            p.open_pack(base, ObjectPack::Access::read_write);
            EXPECT_OK(p.put(id_of(2), blob(48, 2).data(), 48));
            EXPECT_OK(p.remove(id_of(1)));
            fs.before_rename = [](const std::string&, const std::string&) -> bool {
                // EXPECT_EXIT runs this block in a child process; the hook ends it with code 7
                // just before the temporary index would be renamed over 1.idx.
                std::_Exit(7);
            };
            p.commit();
        },
        ::testing::ExitedWithCode(7), "");
    // The temporary index holds the header, object 2's record and one 16-byte free record for
    // object 1's slot.
    EXPECT_EQ(file_size(".idx.tmp"), 32u + 48 + 16)
        << "the new index was complete before the rename";
    // The parent opens with the old index, so object 1 remains, and object 2's uncommitted slot
    // past the committed end is dropped, back to 256 bytes.
    auto p = open();
    EXPECT_TRUE(p->contains(id_of(1)));
    EXPECT_FALSE(p->contains(id_of(2)));
    EXPECT_EQ(get(*p, id_of(1)), blob(48, 1));
    EXPECT_EQ(file_size(".pck"), 256u);
    // A commit with the leftover temporary index present still goes through: objects 1 and 3 give
    // 32 + 2 × 48.
    EXPECT_OK(p->put(id_of(3), blob(48, 3).data(), 48));
    p->commit();
    EXPECT_EQ(file_size(".idx"), 32u + 2 * 48);
}

TEST_F(PackTest, AFailedIndexRenameKeepsTheLastCommittedIndexInForce) {
    {
        auto p = open();
        EXPECT_OK(p->put(id_of(1), blob(48, 1).data(), 48));
        p->commit();
    }
    {
        test::WatchingFileSystem failing;
        // Every rename is reported as failed, so commit throws and 1.idx stays the previous one.
        failing.before_rename = [](const std::string&, const std::string&) { return false; };
        ObjectPack p(failing);
        p.open_pack(base, ObjectPack::Access::read_write);
        EXPECT_OK(p.put(id_of(2), blob(300, 2).data(), 300));
        EXPECT_OK(p.remove(id_of(1)));
        EXPECT_THROW(p.commit(), Exception);
        // A second pack opened on the same files reads the last committed index.
        auto reader = open(true);
        EXPECT_FALSE(reader->damaged()) << reader->damage();
        EXPECT_FALSE(reader->contains(id_of(2)));
        EXPECT_EQ(get(*reader, id_of(1)), blob(48, 1)) << "the removal was never committed";
        failing.before_rename = nullptr;  // closing commits again, now for real
    }
    // The removal of object 1 and the put of object 2 are now what a reader sees.
    auto p = open(true);
    EXPECT_FALSE(p->contains(id_of(1)));
    EXPECT_EQ(get(*p, id_of(2)), blob(300, 2));
}

TEST_F(PackTest, ManyObjectsSurviveRemovalAndReload) {
    {
        auto p = open();
        for (int i = 0; i < 5000; ++i)
            EXPECT_OK(p->put(id_of(i), blob(48 + i % 300, uint8_t(i)).data(), 48 + i % 300));
        // Removing i = 0, 3, …, 4998 takes out 1667 objects before the first commit.
        for (int i = 0; i < 5000; i += 3) EXPECT_OK(p->remove(id_of(i)));
        p->commit();
    }
    auto p = open();
    // 5000 − 1667 = 3333 objects remain after the reload.
    EXPECT_EQ(p->object_count(), 5000u - 1667u);
    for (int i = 0; i < 5000; ++i) {
        ASSERT_EQ(p->contains(id_of(i)), i % 3 != 0) << i;
        if (i % 3 != 0) {
            ASSERT_EQ(get(*p, id_of(i)), blob(48 + i % 300, uint8_t(i))) << i;
        }
    }
}

TEST_F(PackTest, DestroyRemovesAllThreeFiles) {
    auto p = open();
    EXPECT_OK(p->put(id_of(1), blob(48, 1).data(), 48));
    // A stray temporary index, which destroy must remove along with the pack's two files.
    dir.write("1.idx.tmp", "x");
    p->destroy_pack();
    // file_size returns ~0ull when stat fails, that is, when the file no longer exists.
    for (const char* ext : {".pck", ".idx", ".idx.tmp"}) EXPECT_EQ(file_size(ext), ~0ull) << ext;
}

}  // namespace
}  // namespace backup
