/*
 * Tests the id set and the repository check over an in-memory repository. Two backups share a
 * large file, split into leaves under an index, and the first also holds a small file. Each test
 * damages an object, a header or the catalogue and then compares the check's report: the object,
 * the error code and the backup paths it breaks. Every test runs once per worker count in
 * kWorkerCounts, so the reports must not depend on how many workers run. Catalogue failures come
 * from MemCatalogue subclasses whose overrides return db_error or preset damage.
 */
#include <gtest/gtest.h>

#include <random>

#include "src/base/coding.h"
#include "src/content/repo_check.h"
#include "src/crypto/sha.h"
#include "src/store/id_set.h"
#include "tests/src/mem_repo.h"
#include "tests/src/random_bytes.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"
#include "tests/src/worker_counts.h"

namespace backup {
namespace {

// The ids are sha256 of the loop counter. insert returns true only for a new id, and re-inserting
// every seventh id must return false and leave the size at n. The lookups run to 2n, so ids that
// were never inserted must be absent.
TEST(IdSetTest, MembershipAcrossGrowthAndChunks) {
    IdSet set;
    constexpr uint64_t n = 200000;  // several chunks and growths
    for (uint64_t i = 0; i < n; ++i) ASSERT_TRUE(set.insert(sha256(&i, sizeof i)));
    for (uint64_t i = 0; i < n; i += 7) ASSERT_FALSE(set.insert(sha256(&i, sizeof i)));
    EXPECT_EQ(set.size(), n);
    for (uint64_t i = 0; i < 2 * n; i += 3)
        ASSERT_EQ(set.contains(sha256(&i, sizeof i)), i < n) << i;
}

// The parameter is the worker count, passed as the second check option.
class CheckTest : public ::testing::TestWithParam<unsigned> {
  protected:
    test::TempDir dir;
    test::MemRepo repo;
    const std::string big =
        test::random_string(9 << 20, 1);  // two 4 MiB leaves, a tail and an index
    // listing_id is overwritten by each add, so after SetUp it holds the second backup's listing.
    Id big_id, small_id, listing_id;

    // Writes the content to a temporary file, maps it and stores it, giving the content's id.
    Id store(const std::string& content) {
        dir.write("f", content);
        MappedFile f;
        EXPECT_OK(f.open(dir.wide("f"), false));
        Id id;
        repo.store_file(f, content.size(), id);
        return id;
    }
    // Records a backup on device "1" at /src whose root listing names the given files in the given
    // order.
    void add(const char* time, const std::vector<std::pair<const char*, Id>>& files) {
        std::string listing;
        for (const auto& [name, id] : files) {
            Node n;
            n.type = kNodeFile, n.mode = 0644, n.name = std::string(name), n.id = id;
            append_listing_line(listing, n);
        }
        BackupInfo info(kFieldAll);
        info.device = std::string("1"), info.path = std::string("/src"),
        info.time = std::string(time);
        info.root.type = kNodeDir, info.root.name = std::string("src");
        info.root.id = listing_id = repo.put_text(listing);
        EXPECT_OK(repo.add_backup(info));
    }
    void SetUp() override {
        big_id = store(big);
        small_id = store("small file");
        // The big file is in both backups under two names; the small file is only in the first.
        add("2026-01-01 00:00:00", {{"big", big_id}, {"small", small_id}});
        add("2026-01-02 00:00:00", {{"big again", big_id}});
    }
    CheckReport check(bool headers_only = false) {
        return RepoCheck(repo, {headers_only, GetParam()}).run();
    }
    // Leaf i is the sha256 of the i-th 4 MiB slice (i << 22); leaf(2) would be only the 1 MiB
    // tail, because substr stops at the end.
    Id leaf(int i) { return sha256(big.substr(static_cast<size_t>(i) << 22, 4 << 20)); }
};

TEST_P(CheckTest, SoundRepositoryPasses) {
    const CheckReport r = check();
    EXPECT_TRUE(r.sound());
    EXPECT_EQ(r.backups, 2u);
    // The big file counts once although two backups name it; the 10 bytes are "small file".
    EXPECT_EQ(r.bytes, big.size() + 10) << "shared content is verified once";
    EXPECT_TRUE(check(true).sound());
}

TEST_P(CheckTest, FlippedByteNamesTheObjectBackupsAndPaths) {
    repo.objects.at(leaf(1))[48 + 100] ^=
        0x40;  // early block of the leaf: only the content hash sees it
    const CheckReport r = check();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].object, leaf(1));
    EXPECT_EQ(r.problems[0].code, failed);
    // Each broken path reads as device, backup path and time, then the path inside the backup.
    EXPECT_EQ(r.problems[0].breaks,
              (std::vector<std::string>{"1 /src 2026-01-01 00:00:00: /src/big",
                                        "1 /src 2026-01-02 00:00:00: /src/big again"}));
    EXPECT_TRUE(check(true).sound()) << "headers alone cannot see it";
}

// A link's target text is an object like a file's content: restore reads it,
// so the check must too.
TEST_P(CheckTest, ALinksStoredTargetIsCheckedLikeAFile) {
    Node link;
    link.type = kNodeSymlink, link.mode = 0777, link.name = std::string("link");
    // The size equals the length of the target text.
    link.id = repo.put_text("docs/d1.txt"), link.size = 11;
    std::string listing;
    append_listing_line(listing, link);
    BackupInfo info(kFieldAll);
    info.device = std::string("1"), info.path = std::string("/links");
    info.time = std::string("2026-01-03 00:00:00");
    info.root.type = kNodeDir, info.root.name = std::string("links");
    info.root.id = repo.put_text(listing);
    ASSERT_EQ(repo.add_backup(info), ok);
    ASSERT_TRUE(check().sound());

    repo.objects.at(link.id)[16] ^= 0x01;  // the envelope's tag
    CheckReport r = check();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].object, link.id);
    EXPECT_EQ(r.problems[0].breaks,
              (std::vector<std::string>{"1 /links 2026-01-03 00:00:00: /links/link"}));

    // A missing target reports not_found where the damaged one reported failed.
    repo.objects.erase(link.id);
    r = check();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].code, not_found);
}

TEST_P(CheckTest, AHeaderSizeThatDisagreesWithTheIndexIsDamage) {
    for (const uint64_t flip : {uint64_t{1}, uint64_t{1} << 40}) {
        std::vector<uint8_t>& envelope = repo.objects.at(leaf(0));
        // Flips bit 0, then bit 40, of the 64-bit value at offset 8 of the leaf's envelope; the
        // second XOR below puts the value back before the next flip.
        coding::put_u64(envelope.data() + 8, coding::get_u64(envelope.data() + 8) ^ flip);
        // Both the full check and the headers-only check must catch the mismatch.
        for (const bool headers_only : {false, true}) {
            const CheckReport r = check(headers_only);
            ASSERT_EQ(r.problems.size(), 1u) << headers_only;
            EXPECT_EQ(r.problems[0].object, leaf(0));
            EXPECT_EQ(r.problems[0].code, failed);
        }
        coding::put_u64(envelope.data() + 8, coding::get_u64(envelope.data() + 8) ^ flip);
    }
    EXPECT_TRUE(check().sound());
}

// A catalogue whose lists cannot be read is no sound repository.
class UnreadableRecords : public test::MemCatalogue {
  public:
    bool devices_fail = true;
    Status list_devices(DeviceList& devices) override {
        if (devices_fail) return db_error;
        return MemCatalogue::list_devices(devices);
    }
    Status list_tasks(const rtl::U8String&, TaskIdList&) override { return db_error; }
};

class UnreadableCatalogue : public test::MemRepo {
  public:
    // devices_fail is bound to the flag inside the UnreadableRecords the base holds, so the
    // reference is valid only while this repo lives.
    UnreadableCatalogue()
        : MemRepo(std::make_unique<test::MemStore>(), std::make_unique<UnreadableRecords>()),
          devices_fail(static_cast<UnreadableRecords&>(records).devices_fail) {}
    bool& devices_fail;
};

TEST_P(CheckTest, AnUnreadableCatalogueFailsTheCheck) {
    // Either a failing device list, or a device list that reads while the task lists fail, must
    // mark the catalogue unreadable.
    for (const bool devices_fail : {true, false}) {
        UnreadableCatalogue broken;
        broken.devices_fail = devices_fail;
        BackupInfo info(kFieldAll);
        info.device = std::string("1"), info.path = std::string("/src"), info.root.type = kNodeDir,
        info.root.id = broken.put_text("");
        EXPECT_OK(broken.add_backup(info));
        // Run with default options.
        const CheckReport r = RepoCheck(broken, {}).run();
        EXPECT_TRUE(r.catalogue_unreadable) << devices_fail;
        EXPECT_FALSE(r.sound());
    }
}

// Records that cannot be read, and damage the catalogue's own check finds,
// are problems like damaged objects: each one counts.
class DamagedRecords : public test::MemCatalogue {
  public:
    bool records_fail = false;
    std::vector<std::string> damage;
    Status get_backup(const Id& backup, BackupInfo& info) override {
        if (records_fail) return db_error;
        return MemCatalogue::get_backup(backup, info);
    }
    std::vector<std::string> verify() override { return damage; }
};

TEST_P(CheckTest, UnreadableRecordsAndCatalogueDamageAreCountedProblems) {
    struct Case {
        bool records_fail;
        std::vector<std::string> damage;
        uint64_t unreadable, problems;
    };
    // Two unreadable records count as two problems, one damage line as one, and both together as 2
    // + 2 = 4.
    const Case cases[] = {
        {true, {}, 2, 2},
        {false, {"backup.db: Page 2: btreeInitPage() returns error code 11"}, 0, 1},
        {true, {"backup.db: one", "backup.db: two"}, 2, 4},
    };
    for (const Case& c : cases) {
        auto records = std::make_unique<DamagedRecords>();
        DamagedRecords& catalogue = *records;
        test::MemRepo repo(std::make_unique<test::MemStore>(), std::move(records));
        for (const char* path : {"/a", "/b"}) {
            BackupInfo info(kFieldAll);
            info.device = std::string("1"), info.path = std::string(path);
            info.root.type = kNodeDir, info.root.id = repo.put_text("");
            ASSERT_EQ(repo.add_backup(info), ok);
        }
        // The failures are switched on only after the backups were added, so add_backup still
        // succeeds.
        catalogue.records_fail = c.records_fail;
        catalogue.damage = c.damage;
        const CheckReport r = RepoCheck(repo, {}).run();
        EXPECT_FALSE(r.sound());
        EXPECT_EQ(r.unreadable_backups, c.unreadable);
        EXPECT_EQ(r.catalogue_damage, c.damage);
        EXPECT_EQ(r.problem_count(), c.problems);
    }
}

TEST_P(CheckTest, MissingObjectsAreFoundAtEveryLevel) {
    struct Case {
        const char* what;
        Id victim;
        size_t breaks;
    };
    // A leaf or the index reaches both backups; listing_id is the second backup's listing and the
    // small file is only in the first, so those break one each.
    const Case cases[] = {
        {"a leaf", leaf(0), 2},
        {"an index", big_id, 2},
        {"a listing", listing_id, 1},
        {"a small file", small_id, 1},
    };
    // Each case starts from the saved objects, so exactly one object is missing at a time.
    const auto saved = repo.objects;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        repo.objects = saved;
        repo.objects.erase(c.victim);
        for (bool headers_only : {false, true}) {
            const CheckReport r = check(headers_only);
            ASSERT_EQ(r.problems.size(), 1u);
            EXPECT_EQ(r.problems[0].object, c.victim);
            EXPECT_EQ(r.problems[0].code, not_found);
            EXPECT_EQ(r.problems[0].breaks.size(), c.breaks);
        }
    }
}

TEST_P(CheckTest, IndexListingTheWrongLeavesIsDamaged) {
    // Swap the first two ids of the index: every leaf is sound, the content is not.
    std::vector<uint8_t> ids(96);
    repo.read_payload(ids.data(), ids.size(), big_id);
    std::swap_ranges(ids.begin(), ids.begin() + 32, ids.begin() + 32);
    repo.objects.erase(big_id);
    // The rewritten index replaces the erased one with the file's original size.
    repo.put_object(ids.data(), ids.size(), big.size(), big_id);
    const CheckReport r = check();
    ASSERT_EQ(r.problems.size(), 1u);
    EXPECT_EQ(r.problems[0].object, big_id);
    EXPECT_EQ(r.problems[0].code, failed);
}

// Runs every CheckTest once per worker count, naming each run with workers_name.
INSTANTIATE_TEST_SUITE_P(Workers, CheckTest, test::kWorkerCounts, test::workers_name);

}  // namespace
}  // namespace backup
