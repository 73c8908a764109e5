// Rebuilding catalogue records: only true listings that nothing names become
// records, file contents that merely look like listings never do, and a
// root some record already names gets no second record.
#include "src/repository/catalogue_rebuild.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/content/folder_attrs.h"
#include "src/crypto/sha.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "tests/src/mem_repo.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

const rtl::U8String kMachine("42");

Node entry(int32_t type, const std::string& name, const Id& id, int64_t mtime) {
    Node n;
    n.type = type, n.mode = type == kNodeDir ? 0755 : 0644, n.mtime = mtime;
    n.name = name, n.id = id;
    return n;
}

std::string listing_of(const std::vector<Node>& nodes) {
    std::string text;
    for (const Node& n : nodes) append_listing_line(text, n);
    return text;
}

class CatalogueRebuildTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    LocalRepo repo{file_locator(dir.path()), false, test::test_installation_key(), kMachine,
                   FolderUse::create};

    Id put(const std::string& bytes) {
        Id id;
        repo.store_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), id);
        return id;
    }
};

TEST_F(CatalogueRebuildTest, OnlyListingsThatNothingNamesBecomeRecords) {
    const Id file = put("plain content\n");
    const Id inner = put(listing_of({entry(kNodeFile, "f", file, 1700000000)}));
    // A stored file whose bytes are a listing: named by its folder as a file.
    const std::string looks_like = listing_of({entry(kNodeFile, "x", file, 1)});
    const Id lookalike = put(looks_like);
    const Id root = put(listing_of({entry(kNodeFile, "copy", lookalike, 1700000300),
                                    entry(kNodeDir, "inner", inner, 1700000100)}));
    // Nearly listings that nothing names: never records.
    const Node a = entry(kNodeFile, "a", file, 1), b = entry(kNodeFile, "b", file, 1);
    std::string no_line_feed = listing_of({a});
    no_line_feed.pop_back();
    put(listing_of({b, a}));                     // names out of order
    put(listing_of({a, a}));                     // a name twice
    put(no_line_feed);                           // cut short
    put(listing_of({a}) + "not a node line\n");  // a stray line
    put(std::string(200, 'r'));                  // no listing at all
    repo.commit();

    const CatalogueRebuild out = rebuild_catalogue(repo);
    ASSERT_EQ(out.added.size(), 1u);
    const BackupInfo& added = out.added[0];
    EXPECT_EQ(added.root.id, root);
    EXPECT_EQ(added.root.type, kNodeDir);
    EXPECT_EQ(added.device, kMachine);
    EXPECT_EQ(std::string(added.path.view()), "/rebuilt/" + to_hex(root).substr(0, 16));
    EXPECT_EQ(std::string(added.log.view()), kRebuiltNote);
    EXPECT_EQ(out.listings, 3u) << "root, inner and the stored lookalike";
    EXPECT_EQ(out.unreadable, 0u);

    BackupInfo stored(kFieldAll);
    IdList backups;
    TaskIdList tasks;
    ASSERT_EQ(repo.list_tasks(kMachine, tasks), ok);
    ASSERT_EQ(tasks.size(), 1u);
    ASSERT_EQ(repo.list_backups(tasks[0], backups), ok);
    ASSERT_EQ(backups.size(), 1u);
    ASSERT_EQ(repo.get_backup(backups[0], stored), ok);
    EXPECT_EQ(stored.root.id, root);
    EXPECT_EQ(stored.time, added.time) << "the newest time among the top entries";

    const CatalogueRebuild again = rebuild_catalogue(repo);
    EXPECT_TRUE(again.added.empty());
    EXPECT_EQ(again.already_listed, 1u);
}

// A folder that keeps owners has one more line, first here: still a listing,
// and the table it names is not taken for a backup.
TEST_F(CatalogueRebuildTest, ListingsWithAnOwnersRecordAreFound) {
    const Id file = put("plain content\n");
    const Id table = put(encode_folder_attrs({{"", {1, 2, {}}}}));
    const std::string plain = listing_of({entry(kNodeFile, "a", file, 1700000000)});
    const Id root = put(with_attrs_record(plain, table));
    std::string misplaced = plain + with_attrs_record("", table);
    put(misplaced);  // out of name order: no listing
    repo.commit();

    const CatalogueRebuild out = rebuild_catalogue(repo);
    ASSERT_EQ(out.added.size(), 1u);
    EXPECT_EQ(out.added[0].root.id, root);
    EXPECT_EQ(out.listings, 1u);
}

TEST_F(CatalogueRebuildTest, EmptyRepositoryGivesNothing) {
    EXPECT_TRUE(catalogue_is_empty(repo));
    const CatalogueRebuild out = rebuild_catalogue(repo);
    EXPECT_TRUE(out.added.empty());
    EXPECT_EQ(out.listings, 0u);
    EXPECT_TRUE(catalogue_is_empty(repo));
}

}  // namespace
}  // namespace backup

namespace backup {
namespace {

// A catalogue whose device list does not read is not known to be empty, nor
// to list no backup: either way its backups would be recorded a second time.
TEST(CatalogueEmptyTest, AnUnreadableDeviceListIsNeitherEmptyNorRebuiltOver) {
    struct Unreadable : test::MemCatalogue {
        Status list_devices(DeviceList&) override { return Status(db_error, 0, "cannot read"); }
    };
    test::MemRepo repo(std::make_unique<test::MemStore>(), std::make_unique<Unreadable>());
    EXPECT_THROW(catalogue_is_empty(repo), Exception);
    EXPECT_THROW(rebuild_catalogue(repo), Exception);
}

}  // namespace
}  // namespace backup
