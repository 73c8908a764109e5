/*
 * Tests Catalogue against real SQLite files in a temporary directory, most opened with a fixture
 * key. The catalogue_ops fixture creates a fresh keyed catalogue and passes check_version before
 * each test. Its backups_of reaches backup ids through list_tasks, get_task_path and list_backups.
 * catalogue_versions writes unkeyed files of an older layout through raw sqlite3, so that
 * check_version can be seen migrating or refusing them. The remaining tests cover how add_backup
 * treats repeated records, partial reads, a page cap, read-only opens and failed opens that must
 * leave files as they were.
 */
#include "src/catalogue/catalogue.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <ctime>
#include <string>

#include "src/base/exception.h"
#include "src/base/local_time.h"
#include "src/catalogue/database.h"
#include "src/catalogue/sqlite_library.h"
#include "tests/src/catalogue/test_support.h"

namespace backup {
namespace {

using test::Bytes;
using test::exec;
using test::query;
namespace fs = std::filesystem;

// The seed fills every byte of the node id, so different seeds give distinct roots; the non-ASCII
// name checks that UTF-8 text survives storage.
Node make_root(uint8_t seed, int64_t mtime = 1700000000) {
    Node node;
    node.type = kNodeDir;
    node.mode = 0755;
    node.mtime = mtime;
    node.name = "文档 2024";
    node.size = 4096;
    node.id.bytes.fill(seed);
    return node;
}

// Time and id are left unset; the tests read them back after add_backup has filled them.
BackupInfo make_record(const std::string& device, const std::string& path, const Node& root,
                       const std::string& log = "每日备份\nsecond line") {
    BackupInfo info(kFieldAll);
    info.device = device;
    info.path = path;
    info.root = root;
    info.log = log;
    return info;
}

class catalogue_ops : public ::testing::Test {
  protected:
    // Each test starts from a new file that has already passed check_version.
    void SetUp() override {
        cat_.open_catalogue(path_, &key_, false);
        ASSERT_EQ(cat_.check_version(), ok);
    }

    // Tasks are listed per device by id only, so each one's stored path is fetched and compared to
    // find the source.
    std::vector<Id> backups_of(const std::string& device, const std::string& path) {
        std::vector<int64_t> tasks;
        EXPECT_EQ(cat_.list_tasks(device, tasks), ok);
        std::vector<Id> ids;
        for (int64_t task : tasks) {
            rtl::U8String task_path;
            EXPECT_EQ(cat_.get_task_path(task, task_path), ok);
            if (task_path == path) {
                EXPECT_EQ(cat_.list_backups(task, ids), ok);
            }
        }
        return ids;
    }

    test::TempDir dir_;
    // dir_ is declared before path_, so it already exists when path_ is built from it.
    const std::string path_ = dir_.file("backup.db");
    const CatalogueKey key_ = test::fixture_key();
    Catalogue cat_;
};

TEST_F(catalogue_ops, NewCatalogueHasTheSchemaAndVersion) {
    // A new catalogue has an empty signature setting.
    EXPECT_EQ(cat_.get_setting("repo_version"), "1.8.0");
    EXPECT_EQ(cat_.get_setting("signature"), "");
    cat_.close_catalogue();

    // Read raw after closing: the first eight bytes are compared to a fixed sequence, and the
    // setting name must not appear anywhere in clear, so the stored pages are not plain text.
    const Bytes file = test::read_bytes(path_);
    ASSERT_GE(file.size(), 8u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 8),
              (Bytes{0x70, 0x19, 0x84, 0xfb, 0xc6, 0xbe, 0x3c, 0x82}));  // page 1 under this key
    const std::string version = "repo_version";
    EXPECT_EQ(std::search(file.begin(), file.end(), version.begin(), version.end()), file.end());
    {
        // The lower-level open_database, used read-only with the same key, lets the schema be
        // queried directly; the library use is declared first, so it outlives the Database.
        SqliteLibraryUse library;
        Database db = open_database(path_, &key_, true);
        EXPECT_EQ(query(db.get(),
                        "SELECT group_concat(name) FROM (SELECT name FROM sqlite_master"
                        " WHERE type = 'table' ORDER BY name)"),
                  "backup,settings,sqlite_sequence,task");
        EXPECT_EQ(query(db.get(), "SELECT group_concat(name) FROM pragma_table_info('backup')"),
                  "id,task,time,compress,root,log");
        EXPECT_EQ(query(db.get(), "SELECT group_concat(name) FROM pragma_table_info('task')"),
                  "id,device,path");
    }
    // Reopening afterwards shows that the read-only look left the file valid for the catalogue.
    cat_.open_catalogue(path_, &key_, false);
    EXPECT_EQ(cat_.check_version(), ok);
}

// Catalogues of other versions, written here without a key.
class catalogue_versions : public ::testing::Test {
  protected:
    // Writes the older layout, whose backup table has no log column, with one task '7' at /srv and
    // one backup whose id is a zeroblob; with_row decides whether a repo_version setting exists at
    // all.
    void make(const char* version, bool with_row) {
        SqliteLibraryUse library;
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(path_.c_str(), &raw), SQLITE_OK);
        Database db(raw);
        exec(
            db.get(),
            "CREATE TABLE [task] ( [id] INTEGER NOT NULL PRIMARY KEY AUTOINCREMENT,"
            " [device] TEXT NOT NULL, [path] TEXT NOT NULL );"
            "CREATE TABLE [backup] ( [id] BLOB(32) UNIQUE NOT NULL, [task] INTEGER NOT NULL,"
            " [time] TIMESTAMP NOT NULL, [compress] INTEGER DEFAULT 0 NOT NULL,"
            " [root] TEXT NOT NULL );"
            "CREATE TABLE [settings]( [name] TEXT UNIQUE NOT NULL PRIMARY KEY, [value] TEXT NULL );"
            "INSERT INTO task(device, path) VALUES('7', '/srv');"
            "INSERT INTO backup VALUES(zeroblob(32), 1, '2021-05-06 07:08:09', 1, '" +
                node_line(make_root(9)) + "');");
        if (with_row) {
            exec(db.get(),
                 std::string("INSERT INTO settings VALUES('repo_version', '") + version + "')");
        }
    }

    test::TempDir dir_;
    const std::string path_ = dir_.file("backup.db");
    Catalogue cat_;
};

TEST_F(catalogue_versions, MigratesVersion0) {
    make("0", true);
    // Opened without a key because make wrote the file plain; check_version migrates version 0 to
    // 1.8.0.
    cat_.open_catalogue(path_, nullptr, false);
    ASSERT_EQ(cat_.check_version(), ok);
    EXPECT_EQ(cat_.get_setting("repo_version"), "1.8.0");

    BackupInfo info(kFieldAll);
    // The migrated row reads back with an empty log, since the old table had no log column.
    ASSERT_EQ(cat_.get_backup(Id{}, info), ok);
    EXPECT_EQ(info.path, "/srv");
    EXPECT_EQ(info.time, "2021-05-06 07:08:09");
    EXPECT_EQ(info.compress, 1);
    EXPECT_EQ(info.root, make_root(9));
    EXPECT_EQ(info.log, "");

    BackupInfo later = make_record("7", "/srv", make_root(10));
    EXPECT_EQ(cat_.add_backup(later), ok);  // the new column takes the log
    EXPECT_EQ(cat_.check_version(), ok);
}

// A newer version and a missing version row are both refused as unsupported, and the bytes after
// close must equal those before, so nothing was migrated or written.
TEST_F(catalogue_versions, RefusesOtherVersionsUnchanged) {
    for (const bool with_row : {true, false}) {
        SCOPED_TRACE(with_row ? "version 2.0" : "no version row");
        fs::remove(path_);
        make("2.0", with_row);
        const Bytes before = test::read_bytes(path_);
        cat_.open_catalogue(path_, nullptr, false);
        EXPECT_EQ(cat_.check_version(), unsupported);
        cat_.close_catalogue();
        EXPECT_EQ(test::read_bytes(path_), before);
    }
}

TEST_F(catalogue_ops, AddingAnUnchangedBackupTwiceKeepsOneRow) {
    BackupInfo first = make_record("3", "/home/ann/文档", make_root(1));
    first.time = "2020-01-02 03:04:05";
    // add_backup fills the id, and it equals backup_id computed from the filled record.
    ASSERT_EQ(cat_.add_backup(first), ok);
    EXPECT_EQ(first.id, backup_id(first));

    BackupInfo again = make_record("3", "/home/ann/文档", make_root(1));
    // An identical record is treated as unchanged: it takes the stored row's time and id instead
    // of inserting, so one row remains.
    ASSERT_EQ(cat_.add_backup(again), ok);
    EXPECT_EQ(again.time, "2020-01-02 03:04:05");
    EXPECT_EQ(again.id, first.id);
    EXPECT_EQ(backup_id(again), first.id);
    EXPECT_EQ(backups_of("3", "/home/ann/文档"), std::vector<Id>{first.id});

    // Another log is another backup.
    BackupInfo noted = make_record("3", "/home/ann/文档", make_root(1), "another note");
    ASSERT_EQ(cat_.add_backup(noted), ok);
    EXPECT_EQ(backups_of("3", "/home/ann/文档").size(), 2u);
}

// Three backups in one second: the third equals the second, but the latest of
// equal times is the first one listed, so the third is no "unchanged" case.
TEST_F(catalogue_ops, TheSameRecordTwiceInOneSecondIsOneRow) {
    const char* now = "2026-05-05 10:00:00";
    BackupInfo first = make_record("3", "/src", make_root(1), "one");
    first.time = now;
    BackupInfo second = make_record("3", "/src", make_root(2));
    second.time = now;
    BackupInfo third = make_record("3", "/src", make_root(2));
    third.time = now;
    for (BackupInfo* info : {&first, &second, &third}) ASSERT_EQ(cat_.add_backup(*info), ok);
    // Third has the same time and content as second, so it gets second's id and no third row is
    // added.
    EXPECT_EQ(third.id, second.id);
    EXPECT_EQ(backups_of("3", "/src").size(), 2u);
}

// The comparison is with the latest backup by time, not the last inserted.
TEST_F(catalogue_ops, AddingAfterARootChangeInsertsARowAtTheCurrentTime) {
    BackupInfo old_a = make_record("3", "/src", make_root(1));
    old_a.time = "2020-01-01 00:00:00";
    BackupInfo newer_b = make_record("3", "/src", make_root(2));
    newer_b.time = "2022-01-01 00:00:00";
    BackupInfo older_c = make_record("3", "/src", make_root(3));
    older_c.time = "2021-01-01 00:00:00";
    // Inserted out of time order: newer_b is the latest by time although older_c was inserted
    // last.
    for (BackupInfo* info : {&old_a, &newer_b, &older_c}) ASSERT_EQ(cat_.add_backup(*info), ok);
    EXPECT_EQ(backups_of("3", "/src").size(), 3u);

    BackupInfo same_as_latest = make_record("3", "/src", make_root(2));
    // Equal to the latest by time, so it is unchanged and takes newer_b's id.
    ASSERT_EQ(cat_.add_backup(same_as_latest), ok);
    EXPECT_EQ(same_as_latest.id, newer_b.id);

    // The times bracket the add: a changed record with no time is stamped with the current local
    // time, checked here by string comparison.
    const std::string before = local_time_of(std::time(nullptr));
    BackupInfo changed = make_record("3", "/src", make_root(3));  // equal to an older backup only
    ASSERT_EQ(cat_.add_backup(changed), ok);
    const std::string after = local_time_of(std::time(nullptr));
    EXPECT_LE(before, changed.time.str());
    EXPECT_LE(changed.time.str(), after);
    EXPECT_EQ(backups_of("3", "/src").size(), 4u);

    BackupInfo stored(kFieldAll);
    ASSERT_EQ(cat_.get_backup(changed.id, stored), ok);
    EXPECT_EQ(stored.time, changed.time);
    // A new row's compress reads back as 0.
    EXPECT_EQ(stored.compress, 0);
}

TEST_F(catalogue_ops, GetBackupFillsTheAskedMembersOnly) {
    BackupInfo added = make_record("5", "/data", make_root(4));
    ASSERT_EQ(cat_.add_backup(added), ok);

    BackupInfo all(kFieldAll);
    ASSERT_EQ(cat_.get_backup(added.id, all), ok);
    EXPECT_EQ(all.device, "5");
    EXPECT_EQ(all.path, "/data");
    EXPECT_EQ(all.time, added.time);
    EXPECT_EQ(all.root, added.root);
    EXPECT_EQ(all.log, added.log);
    EXPECT_EQ(backup_id(all), added.id);

    // Only the root is asked, so the other members stay empty, and the root's size reads back as
    // kUnknownSize rather than the 4096 make_root set.
    BackupInfo root_only(kFieldRoot);
    ASSERT_EQ(cat_.get_backup(added.id, root_only), ok);
    EXPECT_EQ(root_only.root, added.root);
    EXPECT_EQ(root_only.root.size, kUnknownSize);
    EXPECT_TRUE(root_only.device.empty() && root_only.path.empty() && root_only.time.empty() &&
                root_only.log.empty());

    Id unknown;
    unknown.bytes.fill(0xee);
    // An id of all 0xee bytes is absent and gives not_found.
    EXPECT_EQ(cat_.get_backup(unknown, all), not_found);
}

TEST_F(catalogue_ops, RunningOutOfSpaceIsNamedDiskFull) {
    cat_.cap_pages(1);  // below what the schema already takes: no page can be added
    BackupInfo info(kFieldAll);
    // The long path and log make a row that needs a new page, which the cap forbids, and that
    // failure comes back as disk_full.
    info.device = rtl::U8String("1"), info.path = rtl::U8String(std::string(3000, 'p'));
    info.root.type = kNodeDir, info.root.name = rtl::U8String("p");
    info.log = rtl::U8String(std::string(20000, 'l'));
    EXPECT_EQ(cat_.add_backup(info), disk_full);
}

TEST_F(catalogue_ops, SetCompressAndDeleteBackup) {
    BackupInfo added = make_record("5", "/data", make_root(4));
    ASSERT_EQ(cat_.add_backup(added), ok);
    Id unknown;
    unknown.bytes.fill(0xee);

    BackupInfo compressed(kFieldCompress);
    compressed.compress = 1;
    // set_compress on an absent id gives not_found.
    EXPECT_EQ(cat_.set_compress(unknown, compressed), not_found);
    EXPECT_EQ(cat_.set_compress(added.id, compressed), ok);
    BackupInfo read(kFieldCompress);
    ASSERT_EQ(cat_.get_backup(added.id, read), ok);
    EXPECT_EQ(read.compress, 1);

    // Deleting an absent id gives ok, unlike set_compress.
    EXPECT_EQ(cat_.delete_backup(unknown), ok);
    EXPECT_EQ(cat_.delete_backup(added.id), ok);
    EXPECT_EQ(cat_.get_backup(added.id, read), not_found);
    EXPECT_TRUE(backups_of("5", "/data").empty());
}

TEST_F(catalogue_ops, DevicesAndTasks) {
    // Device 1 gets two tasks, /a and /b, and device 2 gets one; the order of list_devices and
    // list_tasks is not relied on, hence the sort and the either-path check.
    for (auto [device, path] : {std::pair{"1", "/a"}, std::pair{"1", "/b"}, std::pair{"2", "/a"}}) {
        BackupInfo info = make_record(device, path, make_root(6));
        ASSERT_EQ(cat_.add_backup(info), ok);
    }
    std::vector<rtl::U8String> devices;
    ASSERT_EQ(cat_.list_devices(devices), ok);
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(devices, (std::vector<rtl::U8String>{"1", "2"}));

    std::vector<int64_t> tasks;
    ASSERT_EQ(cat_.list_tasks("1", tasks), ok);
    ASSERT_EQ(tasks.size(), 2u);
    rtl::U8String path;
    ASSERT_EQ(cat_.get_task_path(tasks[0], path), ok);
    EXPECT_TRUE(path == "/a" || path == "/b");

    EXPECT_EQ(cat_.delete_task(tasks[0]), ok);
    EXPECT_EQ(cat_.get_task_path(tasks[0], path), db_error);  // also for a task that never was
    tasks.clear();
    ASSERT_EQ(cat_.list_tasks("1", tasks), ok);
    EXPECT_EQ(tasks.size(), 1u);
}

// A read-only open sees the rows and changes nothing.
TEST_F(catalogue_ops, ReadOnlyOpenReadsAndRefusesWrites) {
    BackupInfo added = make_record("5", "/data", make_root(4));
    ASSERT_EQ(cat_.add_backup(added), ok);
    cat_.close_catalogue();
    const Bytes before = test::read_bytes(path_);

    // Reopened read-only with the same key: reading works, add_backup gives db_error, and the file
    // bytes stay unchanged.
    cat_.open_catalogue(path_, &key_, true);
    BackupInfo read(kFieldAll);
    EXPECT_EQ(cat_.get_backup(added.id, read), ok);
    BackupInfo other = make_record("5", "/data", make_root(8));
    EXPECT_EQ(cat_.add_backup(other), db_error);
    cat_.close_catalogue();
    EXPECT_EQ(test::read_bytes(path_), before);
}

// A valid catalogue is created first, and an 8192-byte text file is written next to it, so both a
// wrong key and a non-catalogue file can be tried.
TEST(catalogue_open, FailuresThrowAndLeaveFilesAlone) {
    test::TempDir dir;
    const CatalogueKey key = test::fixture_key();
    const CatalogueKey wrong = test::other_key();
    {
        Catalogue cat;
        cat.open_catalogue(dir.file("backup.db"), &key, false);
        ASSERT_EQ(cat.check_version(), ok);
    }
    test::write_bytes(fs::path(dir.file("notes.txt")), Bytes(8192, 'n'));

    struct Case {
        std::string path;
        const CatalogueKey* key;
        bool read_only;
        StatusCode expected;
    };
    // A wrong key on the catalogue, or a file that is no catalogue, gives failed; a missing file
    // opened read-only, a directory or a path under missing folders gives db_cannot_open. Every
    // case must throw, leave the catalogue closed, leave the bytes unchanged and leave no journal
    // file.
    for (const Case& c :
         {Case{dir.file("backup.db"), &wrong, false, failed},
          Case{dir.file("backup.db"), &wrong, true, failed},
          Case{dir.file("notes.txt"), &key, false, failed},
          Case{dir.file("absent.db"), &key, true, db_cannot_open},
          Case{dir.path(), &key, false, db_cannot_open},
          Case{dir.file("no/such/folder/backup.db"), &key, false, db_cannot_open},
          Case{dir.file("no/such/folder/backup.db"), nullptr, true, db_cannot_open}}) {
        SCOPED_TRACE(c.path);
        const Bytes before = test::read_bytes(c.path);
        Catalogue cat;
        try {
            cat.open_catalogue(c.path, c.key, c.read_only);
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), c.expected) << e.what();
        }
        EXPECT_FALSE(cat.is_open());
        EXPECT_EQ(test::read_bytes(c.path), before);
        EXPECT_FALSE(fs::exists(c.path + "-journal"));
    }
    // A read-only open of an absent file does not create it.
    EXPECT_FALSE(fs::exists(fs::path(dir.file("absent.db"))));
}

}  // namespace
}  // namespace backup
