// The power-cut layer itself, then what the program's own writes keep across
// a cut: catalogue commits and created folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "src/catalogue/catalogue.h"
#include "src/config/atomic_file.h"
#include "src/platform/durable_folder.h"
#include "tests/powercut/cut_mount.h"

namespace backup::test {
namespace {

using Expected = std::vector<std::pair<std::string, std::optional<std::string>>>;

// nullopt means the path cannot be opened, which the cases use for a name that did not survive; an
// empty string is a file that survived with no bytes.
std::optional<std::string> contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An fsync of a folder through the mount is what makes that folder's current names its durable
// ones.
void sync_folder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// The file is opened with O_TRUNC and written in one call; sync picks whether an fsync follows,
// and flags lets a case add O_DSYNC.
void write_file(const std::string& path, const std::string& text, bool sync, int flags = 0) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | flags, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    if (sync) {
        ASSERT_EQ(::fsync(fd), 0);
    }
    ::close(fd);
}

// Ends with an fsync, so all the file's bytes at that moment, old and appended, become durable
// under whatever node the name leads to.
void append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(::fsync(fd), 0);
    ::close(fd);
}

// The case below expects msync with MS_SYNC alone, with no explicit fsync, to make the mapped
// bytes durable.
void write_mapped(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(text.size())), 0);
    void* view = ::mmap(nullptr, text.size(), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ASSERT_NE(view, MAP_FAILED);
    std::memcpy(view, text.data(), text.size());
    ASSERT_EQ(::msync(view, text.size(), MS_SYNC), 0);
    ::munmap(view, text.size());
    ::close(fd);
}

// what names the case and becomes its test name; after_cut pairs backing paths with their expected
// contents, nullopt for a name that must be gone.
struct LayerCase {
    const char* what;
    std::function<void(const CutMount&)> act;
    Expected after_cut;
};

void PrintTo(const LayerCase& c, std::ostream* out) {
    *out << c.what;
}

// Before each case the backing folder holds "old" ("before") and folder "d".
class CutLayer : public ::testing::TestWithParam<LayerCase> {};

TEST_P(CutLayer, KeepsOnlyWhatWasMadeDurable) {
    const LayerCase& c = GetParam();
    // The first cut empties the mount so the fixture can be written straight into the backing
    // folder; the next mount counts those files as durable.
    CutMount mount;
    mount.cut();
    write_file(mount.backing("old"), "before", false);
    ASSERT_EQ(::mkdir(mount.backing("d").c_str(), 0700), 0);
    mount.mount();
    c.act(mount);
    mount.cut();
    for (const auto& [name, expected] : c.after_cut)
        EXPECT_EQ(contents(mount.backing(name)), expected) << c.what << ": " << name;
}

const auto no = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Cases, CutLayer,
    ::testing::Values(
        LayerCase{"a write without fsync is gone",
                  [](const CutMount& m) {
                      write_file(m.at("new"), "data", false);
                      sync_folder(m.at());
                  },
                  {{"new", ""}}},
        LayerCase{"a write with fsync is kept",
                  [](const CutMount& m) {
                      write_file(m.at("new"), "data", true);
                      sync_folder(m.at());
                  },
                  {{"new", "data"}}},
        LayerCase{"a create without a folder fsync is gone",
                  [](const CutMount& m) { write_file(m.at("new"), "data", true); },
                  {{"new", no}}},
        LayerCase{"an overwrite without fsync is undone",
                  [](const CutMount& m) { write_file(m.at("old"), "after", false); },
                  {{"old", "before"}}},
        LayerCase{"a rename without a folder fsync is undone",
                  [](const CutMount& m) {
                      ASSERT_EQ(::rename(m.at("old").c_str(), m.at("moved").c_str()), 0);
                  },
                  {{"old", "before"}, {"moved", no}}},
        LayerCase{"a rename with a folder fsync holds",
                  [](const CutMount& m) {
                      ASSERT_EQ(::rename(m.at("old").c_str(), m.at("moved").c_str()), 0);
                      sync_folder(m.at());
                  },
                  {{"old", no}, {"moved", "before"}}},
        LayerCase{"a rename across folders needs the target folder's fsync",
                  [](const CutMount& m) {
                      // The root's fsync drops "old", but "d" was never synced, so its durable
                      // names still lack "old": the file survives under neither name.
                      ASSERT_EQ(::rename(m.at("old").c_str(), m.at("d/old").c_str()), 0);
                      sync_folder(m.at());
                  },
                  {{"old", no}, {"d/old", no}}},
        LayerCase{"an unlink without a folder fsync is undone",
                  [](const CutMount& m) { ASSERT_EQ(::unlink(m.at("old").c_str()), 0); },
                  {{"old", "before"}}},
        LayerCase{"a new folder needs its parent's fsync",
                  [](const CutMount& m) {
                      ASSERT_EQ(::mkdir(m.at("d2").c_str(), 0700), 0);
                      // The file and d2's names are synced, yet the root never durably lists d2,
                      // so nothing under it is written out.
                      write_file(m.at("d2/f"), "data", true);
                      sync_folder(m.at("d2"));
                  },
                  {{"d2/f", no}}},
        LayerCase{"a folder made durable up the chain keeps its files",
                  [](const CutMount& m) {
                      ASSERT_EQ(::mkdir(m.at("d2").c_str(), 0700), 0);
                      sync_folder(m.at());
                      write_file(m.at("d2/f"), "data", true);
                      sync_folder(m.at("d2"));
                  },
                  {{"d2/f", "data"}}},
        LayerCase{"a replacing rename of an unsynced file leaves it empty",
                  [](const CutMount& m) {
                      // old.tmp's bytes were never synced, so after the synced rename the name
                      // "old" leads to a node with no durable copy, written out empty.
                      write_file(m.at("old.tmp"), "after", false);
                      ASSERT_EQ(::rename(m.at("old.tmp").c_str(), m.at("old").c_str()), 0);
                      sync_folder(m.at());
                  },
                  {{"old", ""}, {"old.tmp", no}}},
        LayerCase{"a replacing rename of a synced file holds",
                  [](const CutMount& m) {
                      write_file(m.at("old.tmp"), "after", true);
                      ASSERT_EQ(::rename(m.at("old.tmp").c_str(), m.at("old").c_str()), 0);
                      sync_folder(m.at());
                  },
                  {{"old", "after"}, {"old.tmp", no}}},
        LayerCase{"a file synced after an undone rename keeps its old name and new bytes",
                  [](const CutMount& m) {
                      // The rename is never made durable, but the fsync through "moved" syncs the
                      // same node, so the old name comes back holding "before+more".
                      ASSERT_EQ(::rename(m.at("old").c_str(), m.at("moved").c_str()), 0);
                      append(m.at("moved"), "+more");
                  },
                  {{"old", "before+more"}, {"moved", no}}},
        LayerCase{"an O_DSYNC write is kept",
                  [](const CutMount& m) {
                      write_file(m.at("new"), "data", false, O_DSYNC);
                      sync_folder(m.at());
                  },
                  {{"new", "data"}}},
        LayerCase{"a mapped write is kept by msync",
                  [](const CutMount& m) {
                      write_mapped(m.at("new"), "mapped data");
                      sync_folder(m.at());
                  },
                  {{"new", "mapped data"}}}),
    [](const ::testing::TestParamInfo<LayerCase>& info) {
        // Only letters and digits are kept, so "an O_DSYNC write is kept" becomes
        // "anODSYNCwriteiskept".
        std::string name;
        for (const char* p = info.param.what; *p; ++p)
            if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
        return name;
    });

TEST(CutLayerKeepAll, AnUnmountKeepsEverything) {
    CutMount mount(CutKeeps::everything);
    // Nothing is synced, yet an unmount that keeps everything leaves the bytes in the backing
    // folder.
    write_file(mount.at("new"), "data", false);
    mount.cut();
    EXPECT_EQ(contents(mount.backing("new")), "data");
}

// Of the writes since the last sync, a cut keeping some keeps a first few.
TEST(CutLayerKeepSome, KeepsAPrefixOfTheUnsyncedWrites) {
    std::set<std::string> seen;
    // Twelve seeds, each drawing how many of the three one-byte writes survive the cut, from none
    // to all three.
    for (unsigned seed = 1; seed <= 12; ++seed) {
        CutMount mount(CutKeeps::some_writes, seed);
        // f is created empty and made durable with its name, so only the three writes below are
        // unsynced.
        write_file(mount.at("f"), "", true);
        sync_folder(mount.at());
        const int fd = ::open(mount.at("f").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        for (const char* piece : {"a", "b", "c"}) {
            ASSERT_EQ(::write(fd, piece, 1), 1);
        }
        ::close(fd);
        mount.cut();
        const std::optional<std::string> kept = contents(mount.backing("f"));
        ASSERT_TRUE(kept.has_value());
        // The survivor must be a prefix of "abc", one of "", "a", "ab" or "abc"; rfind at position
        // 0 tests exactly that.
        EXPECT_TRUE(std::string("abc").rfind(*kept, 0) == 0) << "kept " << *kept;
        seen.insert(*kept);
    }
    // At least two different outcomes across the seeds show the seed changes what is kept.
    EXPECT_GE(seen.size(), 2u) << "every seed kept the same";
}

// SQLite's rollback journal: with synchronous FULL the journal's unlink is
// never made durable, so after a cut it comes back hot and rolls back a
// transaction that was reported committed.
struct JournalCase {
    const char* synchronous;
    // The count of rows in t expected after the cut.
    int64_t rows_after_cut;
};

void PrintTo(const JournalCase& c, std::ostream* out) {
    *out << "synchronous " << c.synchronous;
}

class SqliteAcrossCut : public ::testing::TestWithParam<JournalCase> {};

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    ASSERT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK) << error;
}

// Returns -1 when the count cannot be read, for example when table t is missing.
int64_t row_count(const std::string& path) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_stmt* statement = nullptr;
    int64_t count = -1;
    if (sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    sqlite3_close(db);
    return count;
}

TEST_P(SqliteAcrossCut, CommittedRowSurvivesOnlyWhenTheJournalUnlinkIsDurable) {
    const auto [synchronous, expected_rows] = GetParam();
    CutMount mount;
    mount.cut();
    {  // made beside the layer, so it is durable from the start
        // Written while unmounted, so the database and its table are durable from the start.
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(mount.backing("t.db").c_str(), &db), SQLITE_OK);
        exec(db, "PRAGMA journal_mode = DELETE; CREATE TABLE t (x)");
        sqlite3_close(db);
    }
    mount.mount();
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open(mount.at("t.db").c_str(), &db), SQLITE_OK);
        exec(db, std::string("PRAGMA synchronous = ") + synchronous);
        // One autocommit insert, reported committed once exec returns.
        exec(db, "INSERT INTO t VALUES (1)");
        sqlite3_close(db);
    }
    mount.cut();
    EXPECT_EQ(row_count(mount.backing("t.db")), expected_rows) << "synchronous " << synchronous;
}

// FULL expects the committed row rolled back to 0 rows; EXTRA, which also syncs the journal's
// folder after deleting the journal, expects 1.
INSTANTIATE_TEST_SUITE_P(Modes, SqliteAcrossCut,
                         ::testing::Values(JournalCase{"FULL", 0}, JournalCase{"EXTRA", 1}),
                         [](const ::testing::TestParamInfo<JournalCase>& info) {
                             return std::string(info.param.synchronous);
                         });

CatalogueKey test_key() {
    CatalogueKey key;
    // A fixed key built as 3*i+1 per byte, so every open below uses the same key.
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(3 * i + 1);
    return key;
}

// Each commit of the catalogue must be durable when it returns.
TEST(CatalogueAcrossCut, EveryCommitIsKept) {
    CutMount mount;
    const CatalogueKey key = test_key();
    {
        Catalogue catalogue;
        catalogue.open_catalogue(mount.at("backup.db"), &key, false);
        ASSERT_EQ(catalogue.check_version(), ok);
    }
    // The cut and remount come between making the catalogue and writing to it, so the writes build
    // on only what the creation made durable.
    mount.cut();
    mount.mount();
    {
        Catalogue catalogue;
        catalogue.open_catalogue(mount.at("backup.db"), &key, false);
        ASSERT_EQ(catalogue.set_setting("first", "1"), ok);
        ASSERT_EQ(catalogue.set_setting("second", "2"), ok);
        // The settings were each committed above; closing adds no sync the test relies on.
        catalogue.close_catalogue();
    }
    mount.cut();
    Catalogue catalogue;
    // Read from the backing folder after the cut, so only what cutfs kept is seen.
    catalogue.open_catalogue(mount.backing("backup.db"), &key, false);
    EXPECT_EQ(std::string(catalogue.get_setting("first")), "1");
    EXPECT_EQ(std::string(catalogue.get_setting("second")), "2");
}

// A folder chain made by the program and a settings file written into it.
TEST(FoldersAcrossCut, AMadeChainAndItsFileAreKept) {
    CutMount mount;
    // The asserts below expect mode 0755 on "a" and 0700 on the last folder "a/b/c".
    ASSERT_EQ(make_folders_durably(mount.at("a/b/c"), 0700, 0755), ok);
    ASSERT_EQ(write_file_atomically(mount.at("a/b/c/settings.xml"), "<x/>"), ok);
    struct stat st {};
    ASSERT_EQ(::stat(mount.at("a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    ASSERT_EQ(::stat(mount.at("a/b/c").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u);
    mount.cut();
    // The settings file survives only if every folder up the chain and the file itself were made
    // durable.
    EXPECT_EQ(contents(mount.backing("a/b/c/settings.xml")), "<x/>");
}

TEST(MakeFoldersDurably, RefusesWhatIsNoFolder) {
    TempDir dir;
    write_file(dir.file("file"), "x", false);
    // A path under a regular file and the file itself must both fail with ENOTDIR.
    for (const std::string& path : {dir.file("file/sub"), dir.file("file")}) {
        const Status s = make_folders_durably(path);
        EXPECT_EQ(s.code(), os_error) << path;
        EXPECT_EQ(s.os_code(), ENOTDIR) << path;
    }
    // A trailing slash on an existing folder still counts as that folder and succeeds.
    EXPECT_EQ(make_folders_durably(dir.path() + "/"), ok);  // an existing folder is fine
}

}  // namespace
}  // namespace backup::test
