/*
 * Tests the folder-backed repository: its pack and catalogue files, how it refuses folders that
 * are missing, shared, foreign, linked or damaged, its folder lock with waiters and policies,
 * locator normalisation, and the registries and pools that hand out repositories. Each test gets a
 * fresh temporary folder through the fixture, whose open helper builds a LocalRepo on that folder
 * with the test installation key, optionally altered to act as another key. The suite sets a
 * process installation identity once, when none is set yet. Several tests fork children or start
 * threads that hold or wait on the folder lock, and the tests that change the process-wide folder
 * lock policy set it back to its default at their end.
 */
#include "src/repository/local_repo.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/crypto/sha.h"
#include "src/platform/folder_lock.h"
#include "src/platform/interruption.h"
#include "src/repository/repository.h"
#include "tests/src/blocked_thread.h"
#include "src/repository/repository_registry.h"
#include "tests/src/mem_repo.h"
#include "tests/src/scratch_mount.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"
#include "tests/src/watching_env.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// The machine name given to the process identity and to every LocalRepo opened here; tests compare
// machine() and backup device fields with it.
const rtl::U8String kMachine("123456789");

class LocalRepoTest : public ::testing::Test {
  protected:
    // Runs once before the suite. An identity that is already set is left as it is.
    static void SetUpTestSuite() {
        if (!has_installation_identity())
            set_installation_identity(
                {rtl::U8String("org"), kMachine, test::test_installation_key()});
    }

    test::TempDir dir;

    std::string locator() const { return file_locator(dir.path()); }
    // Read-only opens use FolderUse::open and read-write opens use FolderUse::create, so only the
    // writable form may start a catalogue. key_seed is XORed into the first key byte: 0 keeps the
    // test key, and any other value gives a different key.
    std::unique_ptr<LocalRepo> open(bool read_only = false, uint8_t key_seed = 0) {
        InstallationKey key = test::test_installation_key();
        key[0] ^= key_seed;
        return std::make_unique<LocalRepo>(locator(), read_only, key, kMachine,
                                           read_only ? FolderUse::open : FolderUse::create);
    }
    // True when the named entry exists in the fixture folder; stat follows links, so a dangling
    // link counts as absent.
    bool present(const char* name) const {
        struct stat st {};
        return stat(dir.file(name).c_str(), &st) == 0;
    }
    // Seals content into an envelope with the repository's cipher and returns the content's
    // SHA-256 through id. The buffer starts at kMaxEnvelope and is cut to the length encode
    // reports. A failed encode is recorded as a test failure, not thrown.
    static std::vector<uint8_t> envelope_for(Repository& repo, const std::string& content, Id& id) {
        id = sha256(content);
        std::vector<uint8_t> out(kMaxEnvelope);
        size_t n = 0;
        EXPECT_EQ(encode(out.data(), reinterpret_cast<const uint8_t*>(content.data()),
                         content.size(), content.size(), repo.cipher(), id, false, n),
                  ok);
        out.resize(n);
        return out;
    }
};

// The catalogue appears on open, while 0.pck and 0.idx appear only with the first write. Writing
// the same id twice still leaves one pack.
TEST_F(LocalRepoTest, NewFolderGetsACatalogueAndPacksOnlyOnFirstWrite) {
    auto repo = open();
    EXPECT_TRUE(present("backup.db"));
    EXPECT_FALSE(present("0.pck"));
    Id id;
    const auto env = envelope_for(*repo, "hello", id);
    EXPECT_EQ(repo->write_raw(env.data(), env.size(), id), ok);
    EXPECT_TRUE(present("0.pck"));
    EXPECT_TRUE(present("0.idx"));
    EXPECT_EQ(repo->write_raw(env.data(), env.size(), id), ok);
    EXPECT_EQ(repo->pack_count(), 1u);

    // cap goes in as the buffer size; on success read_raw sets it to the bytes read, as the later
    // tests rely on. An absent id throws not_found instead of returning a status.
    std::vector<uint8_t> buf(kMaxEnvelope);
    uint64_t cap = buf.size();
    try {
        repo->read_raw(buf.data(), cap, sha256("absent"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), not_found);
    }
}

TEST_F(LocalRepoTest, ContentSurvivesCommitAndReopen) {
    // 9 MiB of one byte is stored as two identical 4 MiB blocks and a 1 MiB tail, so the equal
    // blocks count once in the listing, next to the tail and the index object.
    const std::string content(9 << 20, 'x');
    dir.write("src", content);
    Id id;
    {
        auto repo = open();
        MappedFile f;
        ASSERT_EQ(f.open(dir.wide("src"), false), ok);
        repo->store_file(f, content.size(), id);
        repo->commit();
    }
    auto repo = open(true);
    MappedFile out;
    ASSERT_EQ(out.open(dir.wide("out"), true), ok);
    repo->restore_to_file(out, content.size(), id);
    out.close();
    EXPECT_EQ(dir.read("out"), content);
    IdList objects;
    EXPECT_OK(repo->list_objects(objects));
    EXPECT_EQ(objects.size(), 3u) << "two equal 4 MiB blocks, the 1 MiB tail and the index";
}

TEST_F(LocalRepoTest, PacksOpenUpToTheFirstMissingIndexNewestFirst) {
    Id id;
    std::vector<uint8_t> a, b;
    {
        auto repo = open();
        // Only the id of "one" is needed here; the packs below store plain tags under that id.
        a = envelope_for(*repo, "one", id);
    }
    // Two packs holding different envelopes under one id: the reader takes
    // the most recently opened pack first.
    for (int n : {0, 1, 3}) {
        // Packs 0, 1 and 3 are written directly, each with its own tag under the same id. Pack 2
        // is skipped, so 2.idx is missing.
        ObjectPack p;
        p.open_pack(dir.wide(std::to_string(n)), ObjectPack::Access::create);
        const std::string tag = "pack " + std::to_string(n);
        EXPECT_OK(p.put(id, reinterpret_cast<const uint8_t*>(tag.data()), tag.size()));
        p.commit();
    }
    auto repo = open();
    // Opening stops at the first missing index: packs 0 and 1 are loaded, and pack 3 is not,
    // although its files exist.
    EXPECT_EQ(repo->pack_count(), 2u) << "pack 3 lies beyond the missing 2.idx";
    std::vector<uint8_t> buf(64);
    uint64_t cap = buf.size();
    repo->read_raw(buf.data(), cap, id);
    // cap now holds the length read. "pack 1" shows that the later of the two loaded packs was
    // searched first.
    EXPECT_EQ(std::string(buf.begin(), buf.begin() + cap), "pack 1");
}

TEST_F(LocalRepoTest, ReplaceWithoutAHintFindsTheHolderOrStores) {
    auto repo = open();
    Id id, other;
    const auto env = envelope_for(*repo, "first", id);
    EXPECT_OK(repo->write_raw(env.data(), env.size(), id));
    const auto env2 = envelope_for(*repo, "second", other);
    // Replacing a held id overwrites its envelope. Replacing an id no pack holds (other) stores
    // it, so afterwards both ids are present.
    EXPECT_EQ(repo->replace_raw(env2.data(), env2.size(), id), ok);
    EXPECT_EQ(repo->replace_raw(env2.data(), env2.size(), other), ok);
    std::vector<uint8_t> buf(kMaxEnvelope);
    uint64_t cap = buf.size();
    repo->read_raw(buf.data(), cap, id);
    // The length read back is that of the second envelope, now stored under the first id.
    EXPECT_EQ(cap, env2.size());
    EXPECT_TRUE(repo->exists(other));
    EXPECT_EQ(repo->remove(other), ok);
    // The second remove returns not_found instead of throwing.
    EXPECT_EQ(repo->remove(other), not_found);
}

TEST_F(LocalRepoTest, ReadOnlyOpensNeedAnExistingCatalogue) {
    // A read-only open of the empty fixture folder throws and must leave no catalogue behind.
    EXPECT_ANY_THROW(open(true));
    EXPECT_FALSE(present("backup.db"));
    const std::string missing = dir.file("missing");
    // A folder that does not exist is refused, both read-only and read-write, when no FolderUse
    // argument is passed.
    EXPECT_ANY_THROW(
        LocalRepo(file_locator(missing), true, test::test_installation_key(), kMachine));
    EXPECT_ANY_THROW(
        LocalRepo(file_locator(missing), false, test::test_installation_key(), kMachine));
}

// An unmounted drive looks like an empty folder: only creation may start a
// catalogue there, and a folder that kept its packs but lost its catalogue
// is never taken for a new repository.
TEST_F(LocalRepoTest, OnlyCreationStartsACatalogue) {
    // prepare builds one folder state, and says holds the text the RepoRefused message must
    // contain.
    struct Case {
        const char* what;
        std::function<void(const std::string&)> prepare;
        const char* says;
    };
    const Case cases[] = {
        {"missing folder", [](const std::string&) {}, "is missing or empty: is the drive mounted?"},
        {"empty folder", [](const std::string& f) { fs::create_directories(f); },
         "is missing or empty: is the drive mounted?"},
        {"empty catalogue",
         [](const std::string& f) {
             fs::create_directories(f);
             // Creates a zero-byte backup.db, which must count as no catalogue.
             std::ofstream(f + "/backup.db");
         },
         "is missing or empty: is the drive mounted?"},
        {"packs without a catalogue",
         [](const std::string& f) {
             fs::create_directories(f);
             std::ofstream(f + "/0.pck") << "data";
             std::ofstream(f + "/0.idx") << "index";
         },
         "holds packs but its catalogue backup.db is missing or empty"},
    };
    // Each state is tried read-only and read-write in a fresh TempDir, without a FolderUse
    // argument. Each try must throw RepoRefused, with a message that names both the folder and the
    // reason.
    for (const Case& c : cases) {
        for (const bool read_only : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (read_only ? ", read-only" : ", read-write"));
            test::TempDir d;
            const std::string folder = d.file("repo");
            c.prepare(folder);
            try {
                LocalRepo(file_locator(folder), read_only, test::test_installation_key(), kMachine);
                ADD_FAILURE() << "opened";
            } catch (const RepoRefused& e) {
                EXPECT_NE(std::string(e.what()).find(folder), std::string::npos) << e.what();
                EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
            }
            // Either backup.db still does not exist (ec is set) or it is still zero bytes, so no
            // refused open started a catalogue.
            std::error_code ec;
            const auto size = fs::file_size(folder + "/backup.db", ec);
            EXPECT_TRUE(ec || size == 0) << "no catalogue was made";
        }
    }
    // By contrast, with the folder present and FolderUse::create, a new catalogue is made.
    fs::create_directories(dir.file("new"));
    LocalRepo made(file_locator(dir.file("new")), false, test::test_installation_key(), kMachine,
                   FolderUse::create);
    EXPECT_TRUE(present("new/backup.db"));
}

TEST_F(LocalRepoTest, FoldersOthersCanWriteAreRefusedUnlessAllowed) {
    // Makes the catalogue and releases the repository at once, so the folder and its files exist
    // before the mode is changed.
    open().reset();
    // With mode 0777 any user may write the folder. Both kinds of open must refuse it until the
    // policy allows shared folders.
    ASSERT_EQ(chmod(dir.path().c_str(), 0777), 0);
    for (const bool read_only : {false, true}) {
        try {
            open(read_only);
            ADD_FAILURE() << "opened a folder anyone can write";
        } catch (const RepoRefused& e) {
            EXPECT_NE(std::string(e.what()).find("writable by other users"), std::string::npos)
                << e.what();
        }
    }
    FolderLockPolicy policy;
    policy.allow_shared_folder = true;
    set_folder_lock_policy(policy);
    EXPECT_NO_THROW(open());
    // Restores the default policy and an owner-only mode, so that later tests are not affected.
    set_folder_lock_policy({});
    ASSERT_EQ(chmod(dir.path().c_str(), 0700), 0);
}

TEST_F(LocalRepoTest, PlantedLinksAreNeverFollowed) {
    open().reset();
    // For the lock file and then the catalogue, the real file is moved to another folder and
    // replaced by a symlink to it. Both opens must throw and leave the target's bytes unchanged.
    // The real file is then moved back before the next name.
    for (const char* name : {"lock", "backup.db"}) {
        SCOPED_TRACE(name);
        test::TempDir other;
        const std::string real = other.file("real");
        ASSERT_EQ(rename(dir.file(name).c_str(), real.c_str()), 0);
        const std::string before = other.read("real");
        ASSERT_EQ(symlink(real.c_str(), dir.file(name).c_str()), 0);
        EXPECT_ANY_THROW(open(true));
        EXPECT_ANY_THROW(open(false));
        EXPECT_EQ(other.read("real"), before);
        ASSERT_EQ(unlink(dir.file(name).c_str()), 0);
        ASSERT_EQ(rename(real.c_str(), dir.file(name).c_str()), 0);
    }
}

TEST_F(LocalRepoTest, AFolderOfAnotherUserIsRefusedEvenForCreation) {
    // Only root can give the folder to another owner.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give the folder away";
    const std::string folder = dir.file("theirs");
    fs::create_directories(folder);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    for (const FolderUse use : {FolderUse::open, FolderUse::create}) {
        try {
            LocalRepo(file_locator(folder), false, test::test_installation_key(), kMachine, use);
            ADD_FAILURE() << "opened a folder of another user";
        } catch (const RepoRefused& e) {
            EXPECT_NE(std::string(e.what()).find("belongs to another user"), std::string::npos)
                << e.what();
        }
    }
    // Neither use may have written anything into the refused folder.
    EXPECT_TRUE(fs::is_empty(folder));
}

// A pack whose index was damaged is named, left byte for byte as it was, and
// the other packs stay usable; new objects go to a new pack.
TEST_F(LocalRepoTest, ADamagedPackIsReportedAndNeverEmptied) {
    Id first, second, third;
    {
        auto repo = open();
        const auto a = envelope_for(*repo, "in pack zero", first);
        EXPECT_OK(repo->write_raw(a.data(), a.size(), first));
        repo->commit();
        // Pack 1 is written straight through ObjectPack after the repository committed pack 0, so
        // the folder holds two packs with one object each.
        ObjectPack p;
        p.open_pack(dir.wide("1"), ObjectPack::Access::create);
        const auto b = envelope_for(*repo, "in pack one", second);
        EXPECT_OK(p.put(second, b.data(), b.size()));
        p.commit();
    }
    // Cuts 0.idx to 20 bytes so its index no longer reads back. 0.pck stays intact, and its bytes
    // are kept for comparison.
    ASSERT_EQ(truncate(dir.file("0.idx").c_str(), 20), 0);
    const std::string pck = dir.read("0.pck");
    // In both modes pack 0 is named once as damaged, its object is not visible, and pack 1's
    // object is. The writable open also stores and commits a new object.
    for (const bool read_only : {true, false}) {
        auto repo = open(read_only);
        const std::vector<std::string> damaged = repo->damaged_packs();
        ASSERT_EQ(damaged.size(), 1u);
        EXPECT_NE(damaged[0].find("0.pck: its index 0.idx"), std::string::npos) << damaged[0];
        EXPECT_TRUE(repo->exists(second));
        EXPECT_FALSE(repo->exists(first));
        if (!read_only) {
            const auto c = envelope_for(*repo, "after the damage", third);
            EXPECT_OK(repo->write_raw(c.data(), c.size(), third));
            repo->commit();
        }
    }
    // The damaged pack's bytes did not change during the writable open, and the new object is
    // found after reopening, so it went to another pack.
    EXPECT_EQ(dir.read("0.pck"), pck);
    EXPECT_TRUE(open(true)->exists(third)) << "stored in a sound pack";
}

// A writer killed inside a catalogue transaction leaves a hot journal; a
// read-only open must roll it back instead of showing no backups.
TEST_F(LocalRepoTest, AHotJournalIsRolledBackByAReadOnlyOpen) {
    {
        auto repo = open();
        // Commits one small backup first, so that after the journal is rolled back exactly this
        // one device must be visible.
        BackupInfo info(kFieldAll);
        info.device = kMachine, info.path = std::string("/kept"), info.root.type = kNodeDir;
        ASSERT_EQ(repo->add_backup(info), ok);
    }
    const std::string journal = dir.file("backup.db-journal");
    bool hot = false;
    // Up to 200 tries. Each child adds backups with 1 MiB logs without end and is killed after 20
    // to 98 ms (20 plus 0, 13, ... 78, cycling). The loop stops when a non-empty backup.db-journal
    // shows that the kill landed inside a transaction.
    for (int attempt = 0; attempt < 200 && !hot; ++attempt) {
        const pid_t child = fork();
        // The child never leaves this loop; only the kill ends it.
        if (child == 0) {
            auto repo = open();
            for (int i = 0;; ++i) {
                BackupInfo info(kFieldAll);
                info.device = kMachine, info.path = "/big " + std::to_string(i);
                info.root.type = kNodeDir, info.log = std::string(1 << 20, 'l');
                EXPECT_OK(repo->add_backup(info));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + attempt % 7 * 13));
        kill(child, SIGKILL);
        waitpid(child, nullptr, 0);
        struct stat st {};
        hot = stat(journal.c_str(), &st) == 0 && st.st_size > 0;
    }
    // Without a hot journal the roll-back cannot be exercised, so the test is skipped instead of
    // passed.
    if (!hot) GTEST_SKIP() << "no kill landed inside a transaction";
    // The read-only open must roll the journal back, so the committed backup's device and at least
    // one task are listed.
    auto repo = open(true);
    DeviceList devices;
    ASSERT_EQ(repo->list_devices(devices), ok);
    ASSERT_EQ(devices.size(), 1u) << "the backups are visible";
    TaskIdList tasks;
    ASSERT_EQ(repo->list_tasks(kMachine, tasks), ok);
    EXPECT_GE(tasks.size(), 1u);
}

TEST_F(LocalRepoTest, AnotherKeyCannotOpenTheCatalogueAndChangesNothing) {
    // A catalogue is made with the test key. An open whose first key byte is XORed with 0x55 must
    // then fail and leave backup.db byte for byte as it was.
    open().reset();
    const std::string before = dir.read("backup.db");
    EXPECT_ANY_THROW(open(false, 0x55));
    EXPECT_EQ(dir.read("backup.db"), before);
}

// A damaged backup.db is named with what SQLite found, by every query that
// meets the damage and by the check; it is never taken for an empty
// catalogue, and nothing writes into it.
TEST_F(LocalRepoTest, ADamagedCatalogueIsNamedAndFailsTheCheck) {
    struct Case {
        const char* damage;
        std::function<void(const std::string&)> apply;
    };
    // Two kinds of damage: the file cut to 5000 bytes, and 512 'Z' bytes written at offset 4096.
    const Case cases[] = {
        {"cut", [](const std::string& db) { fs::resize_file(db, 5000); }},
        {"garbled page",
         [](const std::string& db) {
             std::fstream f(db, std::ios::in | std::ios::out | std::ios::binary);
             f.seekp(4096);
             f << std::string(512, 'Z');
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.damage);
        // Each case starts from an empty folder that only its owner may use.
        fs::remove_all(dir.path());
        fs::create_directory(dir.path());
        fs::permissions(dir.path(), fs::perms::owner_all);
        {
            auto repo = open();
            // 40 backups with 3000-byte logs over four paths make the catalogue far larger than
            // 5000 bytes, so both kinds of damage fall inside it.
            for (int i = 0; i < 40; ++i) {
                BackupInfo info(kFieldAll);
                info.device = kMachine, info.path = "/src " + std::to_string(i % 4);
                info.root.type = kNodeDir, info.root.id = sha256(std::to_string(i));
                info.log = std::string(3000, 'l');
                ASSERT_EQ(repo->add_backup(info), ok);
            }
        }
        c.apply(dir.file("backup.db"));
        const std::string damaged = dir.read("backup.db");

        // Each error must carry the catalogue's full path.
        auto names_the_catalogue = [&](const Exception& e) {
            EXPECT_NE(std::string(e.what()).find(dir.file("backup.db")), std::string::npos)
                << e.what();
        };
        // A version search for "/src 1" must throw in both modes instead of returning no versions.
        for (const bool read_only : {false, true}) {
            try {
                open(read_only)->search_path(kMachine, rtl::U8String("/src 1"),
                                             [](BackupInfo&) { return true; });
                ADD_FAILURE() << "versions were read from a damaged catalogue, read-only "
                              << read_only;
            } catch (const Exception& e) {
                names_the_catalogue(e);
            }
        }
        auto repo = open(true);
        // The check must fail, and every catalogue damage line must begin with the catalogue's
        // path.
        const CheckReport report = RepoCheck(*repo, {}).run();
        EXPECT_FALSE(report.sound());
        ASSERT_FALSE(report.catalogue_damage.empty());
        for (const std::string& line : report.catalogue_damage)
            EXPECT_EQ(line.rfind(dir.file("backup.db"), 0), 0u) << line;
        // The repository is released before the comparison, so anything written at close would
        // show in the file.
        repo.reset();
        EXPECT_EQ(dir.read("backup.db"), damaged) << "nothing was written into it";
    }
}

TEST_F(LocalRepoTest, CatalogueOperationsReachTheCatalogue) {
    auto repo = open();
    BackupInfo info(kFieldAll);
    info.device = kMachine, info.path = std::string("/home/ann"), info.root.type = kNodeDir;
    // The backup added under kMachine is listed among this installation's own, reads back with its
    // path, and makes kMachine the only device.
    ASSERT_EQ(repo->add_backup(info), ok);
    IdList own;
    ASSERT_EQ(repo->list_own_backups(own), ok);
    ASSERT_EQ(own.size(), 1u);
    BackupInfo back(kFieldAll);
    ASSERT_EQ(repo->get_backup(own[0], back), ok);
    EXPECT_EQ(back.path, "/home/ann");
    DeviceList devices;
    EXPECT_OK(repo->list_devices(devices));
    EXPECT_EQ(devices, DeviceList{kMachine});
}

TEST_F(LocalRepoTest, SecondOpenInOneProcessWaitsForTheFirstToGo) {
    auto first = open();
    std::atomic<bool> opened{false};
    test::ThreadId second_id;
    std::thread second([&] {
        second_id.publish();
        auto repo = open();
        opened = true;
    });
    // wait_until_waiting must see the second thread blocked while opened is still false. It turns
    // true only after the first repository is reset.
    EXPECT_TRUE(test::wait_until_waiting(second_id.get(), [&] { return opened.load(); }));
    EXPECT_FALSE(opened.load());
    first.reset();
    second.join();
    EXPECT_TRUE(opened.load());
}

// A folder that cannot be written (a read-only mount) is read: under the
// lock when its lock file is there to be opened for reading, else without
// it, told once. Writing it is still refused.
TEST_F(LocalRepoTest, AReadOnlyFolderIsReadUnderItsLockOrToldThatItIsNot) {
    // Skipped where a scratch read-only mount cannot be made.
    if (const std::string why = test::ScratchMount::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    Id id;
    {
        auto repo = open();
        const auto env = envelope_for(*repo, "kept", id);
        ASSERT_EQ(repo->write_raw(env.data(), env.size(), id), ok);
        repo->commit();
    }
    // First with the lock file present, then with lock and lock.wait removed from the writable
    // folder before the view is mounted.
    for (const bool lock_file : {true, false}) {
        SCOPED_TRACE(lock_file ? "with its lock file" : "without a lock file");
        if (!lock_file) {
            fs::remove(dir.file("lock"));
            fs::remove(dir.file("lock.wait"));
        }
        test::TempDir outside;
        // A read-only mount of the fixture folder inside another temporary folder; no open through
        // it can write.
        const test::ScratchMount view =
            test::ScratchMount::read_only_view(dir.path(), outside.file("view"));
        ASSERT_TRUE(view.mounted()) << view.why_not();
        std::vector<std::string> told;
        FolderLockPolicy policy;
        // Records each folder opened without its lock. The list must stay empty when the lock file
        // was there, and otherwise hold the view exactly once.
        policy.on_unlocked = [&](const std::string& folder) { told.push_back(folder); };
        set_folder_lock_policy(policy);
        {
            LocalRepo repo(file_locator(view.point()), true, test::test_installation_key(),
                           kMachine, FolderUse::open);
            EXPECT_TRUE(repo.exists(id));
            EXPECT_EQ(told, lock_file ? std::vector<std::string>{}
                                      : std::vector<std::string>{view.point()});
            // Another process writing through a writable mount keeps out.
            EXPECT_EQ(FolderLock::is_free(dir.path()), !lock_file);
        }
        // A writable open of the view is refused in both cases.
        EXPECT_ANY_THROW(LocalRepo(file_locator(view.point()), false,
                                   test::test_installation_key(), kMachine, FolderUse::open));
        set_folder_lock_policy({});
    }
}

TEST_F(LocalRepoTest, AnotherProcessHoldingTheFolderMakesUsWaitOrFail) {
    open().reset();
    // ready tells the parent that the child holds the lock; go tells the child to let go.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child takes the folder lock itself and holds it until a byte arrives on go. Exit
        // code 2 marks a failed pipe step.
        FolderLock hold(dir.path(), false);
        char byte = 1;
        if (write(ready[1], &byte, 1) != 1) _exit(2);
        if (read(go[0], &byte, 1) != 1) _exit(2);  // held until the open waits
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);

    // With waiting off, the open must throw FolderBusy at once, carrying the holder's pid.
    set_folder_lock_policy({false, nullptr, false, nullptr});
    try {
        open();
        ADD_FAILURE() << "with waiting off the open must fail at once";
    } catch (const FolderBusy& busy) {
        EXPECT_EQ(busy.holder, child);
    }
    // The holder lets go only once the open says it waits: an open that did
    // not wait could not have the folder.
    pid_t told = 0;
    // With waiting on, the callback gets the holder's pid, records it and writes to go. The child
    // therefore lets go only after the open has reported that it waits.
    set_folder_lock_policy({true,
                            [&](const std::string&, pid_t holder) {
                                told = holder;
                                EXPECT_EQ(write(go[1], &byte, 1), 1);
                            },
                            false, nullptr});
    auto repo = open();
    set_folder_lock_policy({});
    EXPECT_EQ(told, child);
    int status = 0;
    waitpid(child, &status, 0);
    // Exit code 0 means both of the child's pipe steps worked.
    EXPECT_EQ(WEXITSTATUS(status), 0);
    for (int fd : {ready[0], ready[1], go[0], go[1]}) close(fd);
}

// A waiter says so to the holder while it waits, an interruption (a stop
// request) ends its wait within a poll, and a waiter that dies is forgotten.
TEST_F(LocalRepoTest, WaitersAreSeenByTheHolderAndAStopEndsTheWait) {
    open().reset();
    // The test thread holds the lock itself. Nobody waits yet, and the folder is not free.
    FolderLock held(dir.path(), false);
    EXPECT_FALSE(held.others_waiting());
    EXPECT_FALSE(FolderLock::is_free(dir.path()));

    std::atomic<bool> stop{false};
    std::atomic<int> outcome{-1};
    // The waiter's InterruptionScope reads stop, so setting stop must end the blocked FolderLock
    // constructor with the stopped code.
    std::thread waiter([&] {
        const InterruptionScope scope([&] { return stop.load(); });
        try {
            FolderLock second(dir.path(), false);
            outcome = ok;
        } catch (const Exception& e) {
            outcome = e.code();
        }
    });
    // Polls up to 100 times at 20 ms, about 2 s, for the waiter to show up.
    for (int i = 0; i < 100 && !held.others_waiting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(held.others_waiting());
    EXPECT_TRUE(FolderLock::has_waiters(dir.path()));
    stop = true;
    waiter.join();
    EXPECT_EQ(outcome.load(), stopped);
    EXPECT_FALSE(held.others_waiting()) << "the stopped waiter no longer counts";

    // A forked child waits for the lock and is killed with SIGKILL, so it cannot withdraw itself;
    // the holder must still stop counting it.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        FolderLock never(dir.path(), false);  // waits until killed
        _exit(0);
    }
    for (int i = 0; i < 100 && !held.others_waiting(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_TRUE(held.others_waiting());
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_FALSE(held.others_waiting()) << "a dead waiter leaves nothing behind";
}

TEST_F(LocalRepoTest, ALinkPlantedAsTheWaitersFileIsNeverFollowed) {
    open().reset();
    // lock.wait is replaced by a symlink to a file holding "keep". Taking the lock must neither
    // count a waiter from it nor change that file.
    const std::string target = dir.file("elsewhere");
    std::ofstream(target) << "keep";
    fs::remove(dir.file("lock.wait"));
    ASSERT_EQ(symlink(target.c_str(), dir.file("lock.wait").c_str()), 0);
    FolderLock held(dir.path(), false);
    EXPECT_FALSE(held.others_waiting());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep");
}

TEST(Locator, NormalisationTable) {
    const std::pair<const char*, const char*> cases[] = {
        {"file:///home/a/../b//c/", "file:///home/b/c"},
        {"file:///Data/./Backup", "file:///Data/Backup"},
        {"file:///../x", "file:///x"},
        {"file:///", "file:///"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalise_file_locator(in), std::string(out)) << in;
    EXPECT_EQ(file_locator("/srv//store/"), std::string("file:///srv/store"));
    EXPECT_EQ(folder_of_locator("file:///srv/store"), "/srv/store");
    // A 5000-character path is refused by throwing.
    EXPECT_THROW(normalise_file_locator("file:///" + std::string(5000, 'a')), Exception);
}

TEST_F(LocalRepoTest, RegistryHandsOutOneObjectPerLocator) {
    // Two spellings of one folder give the same object while either pointer lives. Once both are
    // dropped the object is gone, so the registry does not keep it alive, and a later open makes a
    // new one.
    RepoPtr a = open_repository(locator(), false, FolderUse::create);
    RepoPtr b = open_repository("file://" + dir.path() + "/./", false);
    EXPECT_EQ(a.get(), b.get());
    std::weak_ptr<Repository> weak = a;
    a.reset();
    b.reset();
    EXPECT_TRUE(weak.expired());
    RepoPtr c = open_repository(locator(), false);
    EXPECT_NE(c, nullptr);
}

TEST_F(LocalRepoTest, BadLocatorsAndMissingPeers) {
    struct Case {
        const char* locator;
        StatusCode code;
    };
    // A registry built here, unaffected by the default locator or factories other tests set on the
    // process registry.
    RepositoryRegistry fresh;  // no default, no factories, whatever other tests set
    // The empty locator, other schemes and an upper-case FILE scheme are bad_locator. An imaps
    // locator is recognised but unsupported.
    for (const Case c :
         {Case{"", bad_locator}, Case{"ftp://host/x", bad_locator}, Case{"FILE:///x", bad_locator},
          Case{"imaps://user@host/box", unsupported}}) {
        try {
            fresh.open(c.locator, false);
            ADD_FAILURE() << "opened " << c.locator;
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), c.code) << c.locator;
        }
    }
    // An unknown device has no repository, and a missing file has no valid signature.
    EXPECT_EQ(open_device_repository(rtl::U8String("555")), nullptr);
    EXPECT_FALSE(check_signature(dir.file("nothing"), rtl::U8String("abc")));
}

TEST_F(LocalRepoTest, PoolWithoutPeersHoldsTheDefaultRepository) {
    // The process default points at the fixture folder, so the empty locator opens it. The default
    // is cleared again at the end.
    set_default_locator(locator());
    {
        auto repo = open_repository("", false, FolderUse::create);
        BackupInfo info(kFieldAll);
        info.device = kMachine, info.path = std::string("/p"), info.root.type = kNodeDir;
        EXPECT_OK(repo->add_backup(info));
    }
    // With no peers, the pool holds only the default repository, and it lists that repository's
    // backup.
    RepoPool pool(true);
    EXPECT_EQ(pool.member_count(), 1u);
    IdList own;
    EXPECT_OK(pool.list_own_backups(own));
    EXPECT_EQ(own.size(), 1u);
    set_default_locator("");
}

// An object no member holds is reported absent, never left as an unread buffer.
TEST_F(LocalRepoTest, PoolReadOfAnObjectNoMemberHoldsFails) {
    RepoPool empty(false, false);
    uint8_t buffer[kHeaderSize] = {};
    // The read must throw not_found, so the zeroed header-sized buffer is never taken for an
    // object.
    uint64_t capacity = sizeof buffer;
    try {
        empty.read_raw(buffer, capacity, sha256("absent"));
        ADD_FAILURE() << "read an object no member holds";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), not_found);
    }
}

// A registry is an object: its default and its open repositories are its own.
TEST_F(LocalRepoTest, ARegistryOfItsOwnLeavesTheProcessRegistryAlone) {
    RepositoryRegistry own;
    try {
        // A fresh registry has no default, so the empty locator is bad_locator.
        own.open("", false);
        ADD_FAILURE() << "opened a default that was never set";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), bad_locator);
    }
    own.set_default_locator(locator());
    EXPECT_EQ(default_locator(), "") << "the process's default moved";
    const RepoPtr first = own.open("", false, FolderUse::create);
    EXPECT_EQ(own.open(locator() + "/.", false), first) << "one object per locator while held";
    EXPECT_EQ(own.open_local("", false).get(), first.get());
    EXPECT_EQ(own.local_of(*first).get(), first.get());
    // The process-wide lookup does not know a repository this registry opened.
    EXPECT_EQ(local_repository_of(*first), nullptr) << "the process's registry never handed it out";
    try {
        own.open("net://192.168.1.2", true);
        ADD_FAILURE() << "opened a peer without a LAN layer";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), unsupported);
    }
}

// Two fronts' registries in one process (two agents' contexts, here two
// installations): each keeps its own default and open repositories, opens
// folders as its own identity through its own Env, and one's open folder
// does not make the other wait in the process: the folder lock keeps them
// apart, under the second one's policy.
TEST_F(LocalRepoTest, TwoRegistriesKeepTheirOwnDefaultsAndOpenRepositories) {
    test::TempDir other;
    test::WatchingEnv first_env, second_env;
    // Neither Env waits for a folder lock, so a held folder fails at once with FolderBusy.
    FolderLockPolicy no_wait;
    no_wait.wait = false;
    first_env.set_folder_lock_policy(no_wait);
    second_env.set_folder_lock_policy(no_wait);
    // Only the first Env records its calls, so locked_here can find a lock call on the fixture
    // folder.
    first_env.record(true);
    InstallationKey other_key = test::test_installation_key();
    // The second installation's key differs in its first byte, so it cannot unseal the first
    // installation's catalogue.
    other_key[0] ^= 0xFF;
    RepositoryRegistry first(first_env);  // as the process's identity
    RepositoryRegistry second(second_env, InstallationIdentity{rtl::U8String("other org"),
                                                               rtl::U8String("222"), other_key});
    first.set_default_locator(locator());
    second.set_default_locator(file_locator(other.path()));

    RepoPtr mine = first.open("", false, FolderUse::create);
    RepoPtr theirs = second.open("", false, FolderUse::create);
    EXPECT_EQ(mine->locator(), locator());
    EXPECT_EQ(theirs->locator(), file_locator(other.path()));
    EXPECT_EQ(mine->machine(), kMachine);
    EXPECT_EQ(theirs->machine(), rtl::U8String("222"));
    EXPECT_EQ(first.local_of(*theirs), nullptr);
    EXPECT_EQ(second.local_of(*mine), nullptr);
    const auto locked_here = [&](const test::WatchingEnv& env) {
        for (const std::string& call : env.calls())
            if (call.rfind("lock " + dir.path(), 0) == 0) return true;
        return false;
    };
    EXPECT_TRUE(locked_here(first_env)) << "the folder lock went around the registry's Env";
    // The second registry's open of the first folder meets the lock that mine holds, and fails
    // instead of waiting.
    EXPECT_THROW(second.open(locator(), true), FolderBusy)
        << "the other registry's folder is refused at once, not waited for in the process";

    mine.reset();
    EXPECT_THROW(second.open(locator(), true), RepoRefused)
        << "once the first lets go, the second reaches the catalogue, sealed with another key";
    // A third registry with the test key but another machine name can open the first folder
    // read-only and reports its own machine.
    RepositoryRegistry third(second_env, InstallationIdentity{rtl::U8String("org"),
                                                              rtl::U8String("333"),
                                                              test::test_installation_key()});
    RepoPtr shared = third.open(locator(), true);
    EXPECT_EQ(third.local_of(*shared).get(), shared.get());
    EXPECT_EQ(shared->machine(), rtl::U8String("333"));
}

// A kind refuses a role it lacks one way: a Status naming the repository,
// never an exception or a silent success.
TEST_F(LocalRepoTest, ARoleTheKindLacksIsRefusedNamingTheRepository) {
    RepoPool pool(false, false);
    Id id;
    // envelope_for uses the pool's cipher here.
    const std::vector<uint8_t> envelope = envelope_for(pool, "content", id);
    const EnvelopeRef ref{id, envelope.data(), envelope.size()};
    IdList listed;
    struct Case {
        const char* what;
        std::function<Status()> call;
    };
    for (const Case& c : {
             Case{"write_raw", [&] { return pool.write_raw(envelope.data(), envelope.size(), id); }},
             Case{"write_many", [&] { return pool.write_many(std::span(&ref, 1)); }},
             Case{"replace_raw",
                  [&] { return pool.replace_raw(envelope.data(), envelope.size(), id); }},
             Case{"remove", [&] { return pool.remove(id); }},
             Case{"list_objects", [&] { return pool.list_objects(listed); }},
         }) {
        const Status s = c.call();
        EXPECT_EQ(s.code(), unsupported) << c.what;
        EXPECT_NE(s.message().find("pool://"), std::string::npos) << c.what << ": " << s.message();
    }
    // commit on a pool does nothing and does not throw.
    EXPECT_NO_THROW(pool.commit()) << "nothing to make durable where nothing is written";
    EXPECT_EQ(pool.object_writer(), nullptr);
    EXPECT_EQ(pool.upkeep(), nullptr);
    try {
        // require_upkeep throws unsupported, with the given action placed before the repository's
        // name in the message.
        pool.require_upkeep("giving way");
        ADD_FAILURE() << "a pool has no upkeep";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), unsupported);
        EXPECT_NE(std::string(e.what()).find("giving way: the repository pool://"),
                  std::string::npos)
            << e.what();
    }

    // The folder has every role, its upkeep without a cast.
    const auto folder = open();
    EXPECT_NE(folder->object_writer(), nullptr);
    EXPECT_NE(folder->object_upkeep(), nullptr);
    // The folder repository is its own upkeep object, and require_upkeep returns one whose folder
    // is the fixture folder.
    ASSERT_EQ(folder->upkeep(), folder.get());
    EXPECT_EQ(folder->require_upkeep("giving way").folder(), dir.path());
}

}  // namespace
}  // namespace backup
