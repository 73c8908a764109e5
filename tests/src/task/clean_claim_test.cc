// The clean on a repository folder whose catalogue lists no backup: the
// leftovers of stopped or forgotten backups are collected, while a lost,
// recreated or foreign catalogue still keeps the sweep from removing data.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "src/config/installation_identity.h"
#include "src/crypto/sha.h"
#include "src/repository/folder_claim.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/task/scheduler.h"
#include "src/task/task_runner.h"
#include "tests/src/mem_repo.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// The machine id the installation identity is set to and every record below is made for.
const rtl::U8String kMachine("4343");

class CleanClaimTest : public ::testing::Test {
  public:
    // The identity is set once for the suite, and only when none is set yet.
    static void SetUpTestSuite() {
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("org"), kMachine, test::test_installation_key()});
    }
    Scheduler scheduler;
    test::TempDir dir;
    // The repository folder under test, and a second folder whose catalogue gets copied into it.
    std::string folder = dir.file("repo");
    std::string other = dir.file("other");

    static std::shared_ptr<LocalRepo> open(const std::string& where, FolderUse use) {
        return open_local_repository(file_locator(where), false, use);
    }
    // Stores text as an object named by its SHA-256 and returns that id, so equal texts in two
    // repositories get the same id.
    static Id put(Repository& repo, const std::string& text) {
        const Id id = sha256(text);
        repo.put_object(reinterpret_cast<const uint8_t*>(text.data()), text.size(), text.size(),
                        id);
        return id;
    }
    // A full record of /src on kMachine whose root is a file node with the given object id.
    static BackupInfo record_of(const Id& root) {
        BackupInfo info(kFieldAll);
        info.device = kMachine;
        info.path = rtl::U8String("/src");
        info.root.type = kNodeFile, info.root.mode = 0644, info.root.name = "src";
        info.root.id = root;
        return info;
    }
    // A new repository folder that a stopped backup left two objects in.
    void make_with_leftovers(const std::string& where) {
        fs::create_directories(where);
        auto repo = open(where, FolderUse::create);
        put(*repo, "left by a stopped backup 1");
        put(*repo, "left by a stopped backup 2");
        // Committing writes the two objects out while no backup record names them.
        repo->commit();
    }
    // Runs a clean over repo to its end and hands back what it did; the run itself must end ok.
    CleanOutcome clean(const std::shared_ptr<Repository>& repo) {
        RepoCleanTask task;
        task.repo = repo;
        EXPECT_EQ(run_and_wait(task, nullptr), ok);
        return task.outcome;
    }
    // Overwrites backup.db in `to` with the one from `from`, leaving the objects and folder.id of
    // `to` as they were.
    static void replace_catalogue(const std::string& from, const std::string& to) {
        fs::copy_file(from + "/backup.db", to + "/backup.db",
                      fs::copy_options::overwrite_existing);
    }
};

TEST_F(CleanClaimTest, LeftoversOfStoppedOrForgottenBackupsAreCollected) {
    struct Case {
        const char* what;
        std::function<void(LocalRepo&)> then;
    };
    // In both cases the catalogue ends with no backup yet is the folder's own, so everything left
    // is unreachable and goes.
    const Case cases[] = {
        {"a stopped first backup", [](LocalRepo&) {}},
        {"every backup forgotten",
         [](LocalRepo& repo) {
             // A finished backup is added and then deleted, so its root object also turns into a
             // leftover.
             BackupInfo info = record_of(put(repo, "a finished backup's root"));
             ASSERT_EQ(repo.add_backup(info), ok);
             ASSERT_EQ(repo.delete_backup(backup_id(info)), ok);
             repo.commit();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        make_with_leftovers(folder);
        auto repo = open(folder, FolderUse::open);
        c.then(*repo);
        EXPECT_EQ(catalogue_claim(*repo), CatalogueClaim::own);
        const CleanOutcome out = clean(repo);
        EXPECT_FALSE(out.sweep_refused);
        EXPECT_TRUE(out.swept_all);
        IdList left;
        EXPECT_OK(repo->list_objects(left));
        EXPECT_TRUE(left.empty()) << left.size() << " objects left";
    }
}

TEST_F(CleanClaimTest, ALostOrForeignCatalogueStillStopsTheSweep) {
    struct Case {
        const char* what;
        std::function<void(CleanClaimTest&)> damage;  // the folder is closed meanwhile
        CatalogueClaim claim;
    };
    // Each case keeps the catalogue from proving these objects are its own; the sweep is refused
    // in all of them, and the outcome tells foreign apart from unknown.
    const Case cases[] = {
        {"catalogue deleted and recreated by init",
         [](CleanClaimTest& t) {
             // The new catalogue that a create open makes holds no claim on the objects already in
             // the folder.
             fs::remove(t.folder + "/backup.db");
             t.open(t.folder, FolderUse::create);
         },
         CatalogueClaim::unknown},
        {"the id file deleted", [](CleanClaimTest& t) { fs::remove(t.folder + "/folder.id"); },
         CatalogueClaim::unknown},
        {"a catalogue made before ids",
         [](CleanClaimTest& t) {
             // Clearing the id setting imitates a catalogue made before ids; with objects already
             // in the folder, the later writing open leaves it unclaimed.
             ASSERT_EQ(t.open(t.folder, FolderUse::open)
                           ->set_setting(rtl::U8String(kFolderIdSetting), rtl::U8String()),
                       ok);
         },
         CatalogueClaim::unknown},
        {"an empty catalogue of another repository copied in",
         [](CleanClaimTest& t) {
             // A fresh, empty catalogue of another repository names none of our objects, yet the
             // claim still comes out foreign.
             fs::create_directories(t.other);
             t.open(t.other, FolderUse::create);
             replace_catalogue(t.other, t.folder);
         },
         CatalogueClaim::foreign},
        {"another repository's catalogue with a backup copied in",
         [](CleanClaimTest& t) {
             fs::create_directories(t.other);
             auto repo = t.open(t.other, FolderUse::create);
             // Its backup names one of our objects: the sweep would take the other.
             BackupInfo info = record_of(put(*repo, "left by a stopped backup 1"));
             ASSERT_EQ(repo->add_backup(info), ok);
             repo->commit();
             repo.reset();
             replace_catalogue(t.other, t.folder);
         },
         CatalogueClaim::foreign},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        fs::remove_all(other);
        make_with_leftovers(folder);
        c.damage(*this);
        auto repo = open(folder, FolderUse::open);
        EXPECT_EQ(catalogue_claim(*repo), c.claim);
        const CleanOutcome out = clean(repo);
        EXPECT_TRUE(out.sweep_refused);
        // catalogue_foreign is set only for a foreign claim, not for an unknown one.
        EXPECT_EQ(out.catalogue_foreign, c.claim == CatalogueClaim::foreign);
        EXPECT_EQ(out.removed, 0u);
        IdList left;
        EXPECT_OK(repo->list_objects(left));
        // Both leftovers survive.
        EXPECT_EQ(left.size(), 2u);
    }
}

// A folder still without packs belongs to whatever catalogue it has: an id
// is recorded on the first writing open, also of a catalogue made before ids.
TEST_F(CleanClaimTest, AFolderWithoutPacksIsClaimedByItsCatalogue) {
    fs::create_directories(folder);
    // An empty id setting and, once folder.id is removed, no id file, in a folder where nothing
    // was ever stored.
    EXPECT_OK(open(folder, FolderUse::create)
                  ->set_setting(rtl::U8String(kFolderIdSetting), rtl::U8String()));
    fs::remove(folder + "/folder.id");
    {
        auto read_only = open_local_repository(file_locator(folder), true);
        EXPECT_EQ(catalogue_claim(*read_only), CatalogueClaim::unknown) << "a reader writes nothing";
    }
    // The first writing open records a fresh id, so the catalogue now claims the folder as its
    // own.
    auto repo = open(folder, FolderUse::open);
    EXPECT_EQ(catalogue_claim(*repo), CatalogueClaim::own);
    const std::string id = repo->get_setting(rtl::U8String(kFolderIdSetting)).str();
    // The id is 32 characters, and folder.id holds the same text followed by a newline.
    EXPECT_EQ(id.size(), 32u);
    std::ifstream in(folder + "/folder.id");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), id + "\n");
}

// The id is a help for clean, never a reason an open fails.
TEST_F(CleanClaimTest, AnIdThatCannotBeWrittenLeavesTheClaimUnknown) {
    fs::create_directories(folder + "/folder.id");  // nothing can be renamed over it
    std::shared_ptr<LocalRepo> repo;
    ASSERT_NO_THROW(repo = open(folder, FolderUse::create));
    EXPECT_EQ(catalogue_claim(*repo), CatalogueClaim::unknown);
    // The directory at folder.id stays empty: nothing was left inside it.
    EXPECT_TRUE(fs::is_empty(folder + "/folder.id"));
}

}  // namespace
}  // namespace backup
