#include "src/store/pack.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

#include "src/base/coding.h"
#include "src/base/exception.h"
#include "src/crypto/sha.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

std::vector<uint8_t> blob(size_t n, uint8_t fill) {
    return std::vector<uint8_t>(n, fill);
}
Id id_of(int i) {
    return sha256("object " + std::to_string(i));
}

class PackTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    rtl::WString base = dir.wide("1");

    std::unique_ptr<ObjectPack> open() {
        auto p = std::make_unique<ObjectPack>();
        p->open_pack(base);
        EXPECT_TRUE(p->data_open());
        return p;
    }
    uint64_t file_size(const char* ext) {
        struct stat st {};
        return stat((dir.file("1") + ext).c_str(), &st) == 0 ? static_cast<uint64_t>(st.st_size)
                                                             : ~0ull;
    }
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
        EXPECT_EQ(file_size(".idx"), 0u);
        EXPECT_EQ(p->put(id_of(1), blob(48, 1).data(), 48), ok);
        p->commit();
        EXPECT_EQ(file_size(".idx"), 80u);
        EXPECT_EQ(file_size(".pck"), 256u);
        const std::string idx = dir.read("1.idx");
        EXPECT_EQ(idx.substr(0, 4), "sbpk");
        EXPECT_EQ(coding::get_u64(reinterpret_cast<const uint8_t*>(idx.data()) + 8), 1u);
    }
    auto p = open();
    EXPECT_TRUE(p->contains(id_of(1)));
    EXPECT_EQ(get(*p, id_of(1)), blob(48, 1));

    std::vector<uint8_t> small(10);
    uint64_t cap = small.size();
    EXPECT_EQ(p->get(id_of(1), small.data(), cap), ok);
    EXPECT_EQ(cap, 10u) << "reads at most the capacity";
    EXPECT_EQ(p->get(id_of(2), small.data(), cap), not_found);
}

TEST_F(PackTest, PutOfAPresentIdWritesNothing) {
    auto p = open();
    ASSERT_EQ(p->put(id_of(1), blob(300, 1).data(), 300), ok);
    ASSERT_EQ(p->put(id_of(1), blob(300, 2).data(), 300), ok);
    p->commit();
    EXPECT_EQ(file_size(".pck"), 512u);
    EXPECT_EQ(get(*p, id_of(1)), blob(300, 1));
}

TEST_F(PackTest, FreedSlotIsReusedOnlyAfterCommit) {
    auto p = open();
    for (int i = 1; i <= 3; ++i)
        p->put(id_of(i), blob(1000, uint8_t(i)).data(), 1000);  // slots of 1024
    p->commit();
    ASSERT_EQ(p->remove(id_of(2)), ok);
    EXPECT_EQ(p->remove(id_of(2)), not_found);
    p->put(id_of(4), blob(1000, 4).data(), 1000);
    p->commit();
    EXPECT_EQ(file_size(".pck"), 4096u) << "before a commit the hole is not reused";
    p->put(id_of(5), blob(900, 5).data(), 900);
    p->commit();
    EXPECT_EQ(file_size(".pck"), 4096u) << "after it an exact fit goes into the hole";
    EXPECT_EQ(get(*p, id_of(5)), blob(900, 5));
    EXPECT_EQ(get(*p, id_of(3)), blob(1000, 3));
}

TEST_F(PackTest, AdjacentReleasesCoalesceInAnyOrder) {
    const int orders[][3] = {{1, 2, 3}, {3, 2, 1}, {2, 1, 3}, {1, 3, 2}};
    for (const auto& order : orders) {
        test::TempDir d;
        ObjectPack p;
        p.open_pack(d.wide("1"));
        for (int i = 1; i <= 4; ++i) p.put(id_of(i), blob(256, uint8_t(i)).data(), 256);
        p.commit();
        for (int i : order) p.remove(id_of(i));
        p.commit();
        // One free region of 768 bytes: a 768-byte object now fits exactly.
        p.put(id_of(9), blob(768, 9).data(), 768);
        p.commit();
        struct stat st {};
        stat(d.file("1.pck").c_str(), &st);
        EXPECT_EQ(st.st_size, 1024) << order[0] << order[1] << order[2];
    }
}

TEST_F(PackTest, LargeRegionsAreSplitSmallOnesOnlyFitExactly) {
    auto p = open();
    p->put(id_of(1), blob(200000, 1).data(), 200000);  // slot 200192
    p->put(id_of(2), blob(1000, 2).data(), 1000);      // slot 1024
    p->put(id_of(3), blob(10, 3).data(), 10);          // keeps the file end
    p->commit();
    p->remove(id_of(1));
    p->remove(id_of(2));
    p->commit();
    const uint64_t end = file_size(".pck");
    p->put(id_of(4), blob(500, 4).data(), 500);    // 512: no exact fit, split of the large region
    p->put(id_of(5), blob(1000, 5).data(), 1000);  // exact fit of the 1024 hole
    p->commit();
    EXPECT_EQ(file_size(".pck"), end) << "nothing was appended";
    for (int i : {3, 4, 5}) EXPECT_FALSE(get(*p, id_of(i)).empty());
}

TEST_F(PackTest, ReplaceMovesTheObjectAndKeepsTheOldSlotUntilCommit) {
    auto p = open();
    p->put(id_of(1), blob(100, 1).data(), 100);
    p->commit();
    ASSERT_EQ(p->replace(id_of(1), blob(60, 7).data(), 60), ok);
    EXPECT_EQ(get(*p, id_of(1)), blob(60, 7));
    p->commit();
    EXPECT_EQ(file_size(".pck"), 512u);
    p.reset();
    auto again = open();
    EXPECT_EQ(get(*again, id_of(1)), blob(60, 7));
    EXPECT_EQ(file_size(".pck"), 512u) << "the old slot is free space below the last object";
}

TEST_F(PackTest, TrailingDataAfterTheLastCommitIsDropped) {
    {
        auto p = open();
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
    }
    {
        std::FILE* f = std::fopen(dir.file("1.pck").c_str(), "ab");
        std::fwrite(std::string(512, 'x').data(), 1, 512, f);
        std::fclose(f);
    }
    auto p = open();
    EXPECT_EQ(file_size(".pck"), 256u);
    EXPECT_TRUE(p->contains(id_of(1)));
}

TEST_F(PackTest, ForeignIndexOpensEmptyWithoutTouchingTheData) {
    dir.write("1.pck", std::string(1024, 'd'));
    dir.write("1.idx", "XXXX" + std::string(60, '\0'));
    {
        auto p = open();
        EXPECT_EQ(p->object_count(), 0u);
        EXPECT_EQ(file_size(".pck"), 1024u);
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
    }
    EXPECT_EQ(dir.read("1.idx").substr(0, 4), "sbpk");
}

TEST_F(PackTest, RemovingEverythingLeavesAnEmptyIndexAndTheNextOpenEmptiesTheData) {
    {
        auto p = open();
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
        p->remove(id_of(1));
        p->commit();
        EXPECT_EQ(file_size(".idx"), 32u);
    }
    open();
    EXPECT_EQ(file_size(".pck"), 0u);
}

TEST_F(PackTest, IndexPromisingMoreRecordsThanItHoldsFailsTheOpen) {
    {
        auto p = open();
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
    }
    std::string idx = dir.read("1.idx");
    coding::put_u64(reinterpret_cast<uint8_t*>(idx.data()) + 8, 2);
    dir.write("1.idx", idx);
    ObjectPack p;
    try {
        p.open_pack(base);
        FAIL() << "the open must fail";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code, mapped_io_error);
    }
    EXPECT_EQ(file_size(".pck"), 256u);

    coding::put_u64(reinterpret_cast<uint8_t*>(idx.data()) + 8, 1);
    coding::put_u64(reinterpret_cast<uint8_t*>(idx.data()) + 16, ~0ull / 8);  // overflowing count
    dir.write("1.idx", idx);
    ObjectPack q;
    EXPECT_THROW(q.open_pack(base), Exception);
}

TEST_F(PackTest, DataShorterThanItsIndexEndsTheProcess) {
    {
        auto p = open();
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
    }
    ASSERT_EQ(truncate(dir.file("1.pck").c_str(), 0), 0);
    EXPECT_EXIT(
        {
            ObjectPack p;
            p.open_pack(base);
        },
        ::testing::ExitedWithCode(1), "");
}

TEST_F(PackTest, AnIndexThatCannotBeOpenedLeavesTheDataAlone) {
    {
        auto p = open();
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
    }
    // A folder in its place cannot be opened as a file, not even by root.
    ASSERT_EQ(unlink(dir.file("1.idx").c_str()), 0);
    ASSERT_EQ(mkdir(dir.file("1.idx").c_str(), 0700), 0);
    ObjectPack p;
    p.open_pack(base);
    EXPECT_FALSE(p.data_open());
    EXPECT_EQ(file_size(".pck"), 256u);
}

TEST_F(PackTest, CrashBetweenWritingAndRenamingTheIndexLosesNothingCommitted) {
    {
        auto p = open();
        p->put(id_of(1), blob(48, 1).data(), 48);
        p->commit();
    }
    // The child dies right after the new index is written and flushed.
    EXPECT_EXIT(
        {
            ObjectPack p;
            p.open_pack(base);
            p.put(id_of(2), blob(48, 2).data(), 48);
            p.remove(id_of(1));
            p.before_index_rename = [] { std::_Exit(7); };
            p.commit();
        },
        ::testing::ExitedWithCode(7), "");
    EXPECT_EQ(file_size(".idx.tmp"), 32u + 48 + 16)
        << "the new index was complete before the rename";
    auto p = open();
    EXPECT_TRUE(p->contains(id_of(1)));
    EXPECT_FALSE(p->contains(id_of(2)));
    EXPECT_EQ(get(*p, id_of(1)), blob(48, 1));
    EXPECT_EQ(file_size(".pck"), 256u);
    p->put(id_of(3), blob(48, 3).data(), 48);
    p->commit();
    EXPECT_EQ(file_size(".idx"), 32u + 2 * 48);
}

TEST_F(PackTest, ManyObjectsSurviveRemovalAndReload) {
    {
        auto p = open();
        for (int i = 0; i < 5000; ++i)
            p->put(id_of(i), blob(48 + i % 300, uint8_t(i)).data(), 48 + i % 300);
        for (int i = 0; i < 5000; i += 3) p->remove(id_of(i));
        p->commit();
    }
    auto p = open();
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
    p->put(id_of(1), blob(48, 1).data(), 48);
    dir.write("1.idx.tmp", "x");
    p->destroy_pack();
    for (const char* ext : {".pck", ".idx", ".idx.tmp"}) EXPECT_EQ(file_size(ext), ~0ull) << ext;
}

}  // namespace
}  // namespace backup
