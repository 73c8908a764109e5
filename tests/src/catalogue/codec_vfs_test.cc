/*
 * Tests the encrypting SQLite VFS and the database opener against shared fixture files. The tests
 * read the encrypted fixtures, roll back hot journals, and check that wrong keys or non-database
 * files are refused without any file changing. They also check that written pages match the
 * encrypted fixtures byte for byte and that the connection keeps fixed settings. The helpers split
 * a rollback journal into per-segment records, so a test can check that each stored page image is
 * ciphertext whose checksum was taken over the plaintext. Every test works on copies in its own
 * temporary folder, because opening a database with a hot journal rewrites the database and
 * deletes the journal.
 */
#include "src/catalogue/codec_vfs.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "src/base/exception.h"
#include "src/base/status.h"
#include "src/catalogue/database.h"
#include "src/catalogue/sqlite_library.h"
#include "tests/src/catalogue/test_support.h"

namespace backup {
namespace {

using test::Bytes;
using test::exec;
using test::query;
namespace fs = std::filesystem;

// Reads four bytes with the most significant first, as the journal header stores its numbers:
// bytes 00 00 10 00 give 4096.
uint32_t big_endian_u32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// True when the needle occurs anywhere as one run of bytes; used to show that no plaintext row
// text reached a file.
bool contains(const Bytes& haystack, const std::string& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

// One page record of a journal: the page number, the image as the file holds it (still encrypted),
// the checksum stored after it, and the seed from its segment's header.
struct JournalRecord {
    uint32_t page;
    Bytes image;  // as stored
    uint32_t checksum;
    uint32_t checksum_seed;  // of the record's segment
};

// Splits a rollback journal into its segments' records; counts the segments.
std::vector<JournalRecord> journal_records(const Bytes& j, int& segments) {
    // Each segment header starts with these eight bytes; the walk stops at the first sector
    // boundary that lacks them.
    static const uint8_t kMagic[8] = {0xd9, 0xd5, 0x05, 0xf9, 0x20, 0xa1, 0x63, 0xd7};
    std::vector<JournalRecord> records;
    segments = 0;
    // The sector size and page size are read at offsets 20 and 24, so a journal shorter than 28
    // bytes gives no records and zero segments.
    if (j.size() < 28) return records;
    // Both sizes come from the first header only and are applied to every later segment.
    const uint32_t sector = big_endian_u32(&j[20]);
    const uint32_t page_size = big_endian_u32(&j[24]);
    size_t at = 0;
    while (at + sector <= j.size() && std::memcmp(&j[at], kMagic, 8) == 0) {
        ++segments;
        // A segment header holds its record count at offset 8 and its checksum seed at offset 12.
        const uint32_t count = big_endian_u32(&j[at + 8]);
        const uint32_t seed = big_endian_u32(&j[at + 12]);
        // A header fills a whole sector, so the records start one sector after it.
        size_t record = at + sector;
        // Each record is a 4-byte page number, the page image and a 4-byte checksum, so page_size
        // + 8 bytes; a record cut short by the end of the file ends the segment.
        for (uint32_t i = 0; i < count && record + page_size + 8 <= j.size(); ++i) {
            records.push_back({big_endian_u32(&j[record]),
                               Bytes(j.begin() + record + 4, j.begin() + record + 4 + page_size),
                               big_endian_u32(&j[record + 4 + page_size]), seed});
            record += page_size + 8;
        }
        // A zero count ends the walk even if more bytes follow.
        if (count == 0) break;
        // Rounds the end of the last record up to the next sector boundary. With a 512-byte
        // sector, 1024-byte pages and three records from offset 0, the records end at 512 + 3 *
        // 1032 = 3608, so the next header is looked for at 4096.
        at = (record + sector - 1) / sector * sector;
    }
    return records;
}

// SQLite's journal checksum: the seed plus every 200th byte from the end.
uint32_t journal_checksum(const Bytes& page, uint32_t seed) {
    // The loop starts 200 bytes from the end and steps down while the index stays above zero. For
    // a 1024-byte page it adds bytes 824, 624, 424, 224 and 24, so byte 0 never counts; the sum
    // wraps modulo 2^32.
    uint32_t sum = seed;
    for (int i = static_cast<int>(page.size()) - 200; i > 0; i -= 200) sum += page[i];
    return sum;
}

// Every page image decrypts as the database page of its number, and the
// checksum is over that plaintext.
void expect_journal_format(const Bytes& journal, int min_segments) {
    int segments = 0;
    const std::vector<JournalRecord> records = journal_records(journal, segments);
    EXPECT_GE(segments, min_segments);
    // Without this check an empty record list would let the loop below pass without checking
    // anything.
    ASSERT_FALSE(records.empty());
    const PageCipher cipher(test::fixture_key());
    for (JournalRecord r : records) {
        // The checksum over the bytes as stored is taken before the image is decrypted in place.
        const uint32_t stored_sum = journal_checksum(r.image, r.checksum_seed);
        // Decrypts in place with the record's own page number; a wrong key or bytes that are not
        // ciphertext stop the test here.
        ASSERT_TRUE(cipher.decrypt(r.page, r.image.data(), r.image.size())) << "page " << r.page;
        EXPECT_EQ(journal_checksum(r.image, r.checksum_seed), r.checksum) << "page " << r.page;
        // A stored checksum that also fits the stored bytes would mean the image was written in
        // plaintext.
        EXPECT_NE(stored_sum, r.checksum) << "page " << r.page << " looks stored in the clear";
    }
}

// Base for the codec tests: SetUp fails when the fixtures are missing, each test gets a fresh
// temporary folder, and the fixture key is ready as key_.
class catalogue_codec : public test::CodecFixtures {
  protected:
    SqliteLibraryUse library_;
    test::TempDir dir_;
    const CatalogueKey key_ = test::fixture_key();
};

TEST_F(catalogue_codec, ReadsTheFixtureRows) {
    struct Case {
        const char* file;
        const char* rows;
        const char* pages;
    };
    // Covers the current and the legacy page-1 layouts at 4096-byte pages and a 512-byte-page
    // fixture whose 24 rows fill 20 pages; counts are compared as text because query returns text.
    for (const Case& c : {Case{"fixture-4096.aes256cbc.db", "4", "4"},
                          Case{"fixture-4096-legacy.aes256cbc.db", "4", "4"},
                          Case{"fixture-512.aes256cbc.db", "24", "20"}}) {
        SCOPED_TRACE(c.file);
        test::copy_fixture(c.file, dir_);
        // The third argument opens the database read-only.
        Database db = open_database(dir_.file(c.file), &key_, true);
        EXPECT_EQ(query(db.get(), "PRAGMA integrity_check"), "ok");
        EXPECT_EQ(query(db.get(), "PRAGMA page_count"), c.pages);
        EXPECT_EQ(query(db.get(), "SELECT count(*) FROM catalog"), c.rows);
        // Compares the first four rows field by field. A NULL digest prints as an empty hex field,
        // and ifnull tells a NULL note apart from a note of some length.
        EXPECT_EQ(
            query(db.get(),
                  "SELECT group_concat(id || ',' || path || ',' || size || ',' || mtime || ','"
                  " || hex(digest) || ',' || ifnull(length(note), 'null'), ';')"
                  " FROM (SELECT * FROM catalog WHERE id <= 4 ORDER BY id)"),
            "1,/home/user/a.txt,1234,1700000000,00112233445566778899AABBCCDDEEFF,null;"
            "2,/home/user/b.bin,0,1700000001,,10;"
            "3,/home/user/dir/c.jpg,987654321,1700000002,"
            "0000000000000000000000000000000000000000000000000000000000000000,11;"
            "4,/home/user/long,5000,1700000003,,5000");
        // INDEXED BY forces the count through the path index, so its pages must decrypt as well.
        EXPECT_EQ(query(db.get(), "SELECT count(*) FROM catalog INDEXED BY catalog_path"), c.rows);
    }
}

// Rolling the hot journal back restores the base file exactly: each restored
// page decrypts from the journal and encrypts again to the same bytes.
TEST_F(catalogue_codec, RecoversTheCrashImage) {
    // Copying both files puts the journal beside the database, where the open finds it as a hot
    // journal.
    test::copy_fixture("crash-journal.db", dir_);
    test::copy_fixture("crash-journal.db-journal", dir_);
    expect_journal_format(test::read_bytes(fs::path(dir_.file("crash-journal.db-journal"))), 2);
    {
        // Opened read-write so that the open can roll the journal back.
        Database db = open_database(dir_.file("crash-journal.db"), &key_, false);
        EXPECT_EQ(query(db.get(), "SELECT count(*) || '/' || sum(length(note)) FROM catalog"),
                  "204/7511");
        EXPECT_EQ(query(db.get(), "PRAGMA integrity_check"), "ok");
    }
    // In delete journal mode a finished rollback removes the journal.
    EXPECT_FALSE(fs::exists(fs::path(dir_.file("crash-journal.db-journal"))));
    // Byte equality with the base fixture needs every restored page to encrypt again to exactly
    // its earlier bytes.
    EXPECT_EQ(test::read_bytes(fs::path(dir_.file("crash-journal.db"))),
              test::read_bytes(test::fixture_dir() / "base-journal.aes256cbc.db"));
}

// A crash that tore page 1 of the database: the journal's page 1 proves the
// key, and the rollback restores the page.
TEST_F(catalogue_codec, RecoversATornFirstPageFromTheJournal) {
    test::copy_fixture("crash-journal.db", dir_);
    test::copy_fixture("crash-journal.db-journal", dir_);
    Bytes db_bytes = test::read_bytes(fs::path(dir_.file("crash-journal.db")));
    // Zeroes the whole first 4096-byte page, header included, so only the journal's copy of page 1
    // can give the open its page size and key check.
    std::fill(db_bytes.begin(), db_bytes.begin() + 4096, 0);
    test::write_bytes(fs::path(dir_.file("crash-journal.db")), db_bytes);

    Database db = open_database(dir_.file("crash-journal.db"), &key_, false);
    EXPECT_EQ(query(db.get(), "SELECT count(*) || '/' || sum(length(note)) FROM catalog"),
              "204/7511");
    EXPECT_EQ(query(db.get(), "PRAGMA integrity_check"), "ok");
}

// A wrong key, or a file that is no encrypted database, fails the open and
// changes nothing: above all the hot journal stays.
TEST_F(catalogue_codec, RefusesWithoutTouchingTheFiles) {
    test::copy_fixture("crash-journal.db", dir_);
    test::copy_fixture("crash-journal.db-journal", dir_);
    // A second, torn pair, used below with the wrong key, so that the journal's page 1 cannot
    // rescue the open.
    test::copy_fixture("crash-journal.db", dir_, "torn.db");
    test::copy_fixture("crash-journal.db-journal", dir_, "torn.db-journal");
    Bytes torn = test::read_bytes(fs::path(dir_.file("torn.db")));
    std::fill(torn.begin(), torn.begin() + 4096, 0);
    test::write_bytes(fs::path(dir_.file("torn.db")), torn);
    test::copy_fixture("fixture-4096.plain.db", dir_);
    test::write_bytes(fs::path(dir_.file("text.db")), Bytes(5000, 'x'));
    // A file shorter than any page.
    test::write_bytes(fs::path(dir_.file("short.db")), Bytes(20, 'x'));
    const CatalogueKey wrong = test::other_key();

    struct Case {
        const char* file;
        const CatalogueKey* key;
        bool read_only;
    };
    // Only crash-journal.db and torn.db have journals; for the other cases journal_before is
    // empty.
    for (const Case& c :
         {Case{"crash-journal.db", &wrong, false}, Case{"crash-journal.db", &wrong, true},
          Case{"torn.db", &wrong, false}, Case{"fixture-4096.plain.db", &key_, false},
          Case{"text.db", &key_, false}, Case{"short.db", &key_, false}}) {
        SCOPED_TRACE(std::string(c.file) + (c.read_only ? " read-only" : " read-write"));
        const fs::path db = fs::path(dir_.file(c.file));
        const fs::path journal = fs::path(dir_.file(std::string(c.file) + "-journal"));
        const Bytes db_before = test::read_bytes(db);
        // read_bytes gives an empty result for a missing file, so an empty journal_before means no
        // journal existed.
        const Bytes journal_before = test::read_bytes(journal);
        try {
            open_database(db.string(), c.key, c.read_only);
            // Reaching this line means the open succeeded when it had to fail.
            ADD_FAILURE() << "opened";
        } catch (const Exception& e) {
            // Each refusal must throw Exception with the code failed; any other exception type
            // escapes and fails the test.
            EXPECT_EQ(e.code(), failed);
        }
        EXPECT_EQ(test::read_bytes(db), db_before);
        EXPECT_EQ(test::read_bytes(journal), journal_before);
        // The journal must exist exactly when it existed before: the refused open neither deletes
        // one nor creates one.
        EXPECT_EQ(fs::exists(journal), !journal_before.empty());
    }
}

// The VFS writes the plain twins' pages as the fixtures hold them, page 1 included.
TEST_F(catalogue_codec, WritesTheFixtureBytes) {
    codec_vfs::ensure_registered();
    sqlite3_vfs* vfs = sqlite3_vfs_find(codec_vfs::kName);
    ASSERT_NE(vfs, nullptr);
    // Each fixture is written in pages of its own size.
    for (auto [name, size] : {std::pair{"fixture-4096", 4096}, std::pair{"fixture-512", 512}}) {
        SCOPED_TRACE(name);
        const Bytes plain =
            test::read_bytes(test::fixture_dir() / (std::string(name) + ".plain.db"));
        const std::string path = dir_.file(std::string(name) + ".written.db");
        // sqlite3_create_filename builds the filename form that xOpen receives for a main
        // database; the deleter frees it with sqlite3_free_filename.
        const auto file_name = std::unique_ptr<const char, void (*)(const char*)>(
            sqlite3_create_filename(path.c_str(), "", "", 0, nullptr),
            [](const char* p) { sqlite3_free_filename(p); });
        // Rounds szOsFile up to whole 8-byte words so the sqlite3_file storage is aligned: a
        // szOsFile of 100 gives 13 words, 104 bytes.
        std::vector<uint64_t> storage((static_cast<size_t>(vfs->szOsFile) + 7) / 8);
        auto* file = reinterpret_cast<sqlite3_file*>(storage.data());
        {
            // The cipher is supplied through this object, which lives only across the xOpen call
            // below.
            codec_vfs::CipherForNextOpen pending(std::make_shared<PageCipher>(key_));
            int out_flags = 0;
            ASSERT_EQ(vfs->xOpen(vfs, file_name.get(), file,
                                 SQLITE_OPEN_MAIN_DB | SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                 &out_flags),
                      SQLITE_OK);
        }
        // Writes the plaintext one page per call at the page's own offset.
        for (size_t at = 0; at < plain.size(); at += size) {
            EXPECT_EQ(file->pMethods->xWrite(file, plain.data() + at, size,
                                             static_cast<sqlite3_int64>(at)),
                      SQLITE_OK);
        }
        uint8_t header[100];
        // Reading the header back through the VFS must give the plaintext, so reads decrypt as
        // writes encrypt.
        EXPECT_EQ(file->pMethods->xRead(file, header, sizeof header, 0), SQLITE_OK);
        EXPECT_TRUE(std::equal(header, header + sizeof header, plain.begin()));
        // Closed before the file on disk is compared.
        file->pMethods->xClose(file);
        EXPECT_EQ(test::read_bytes(path),
                  test::read_bytes(test::fixture_dir() / (std::string(name) + ".aes256cbc.db")));
    }
}

TEST_F(catalogue_codec, OpensNoFileWithoutItsKey) {
    codec_vfs::ensure_registered();
    // A plain sqlite3_open_v2 through the codec VFS, with no cipher supplied, must fail with
    // SQLITE_CANTOPEN and create no file.
    sqlite3* raw = nullptr;
    const std::string path = dir_.file("keyless.db");
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                              codec_vfs::kName),
              SQLITE_CANTOPEN);
    // sqlite3_open_v2 can return a handle even when it fails, so the handle is closed either way.
    sqlite3_close_v2(raw);
    EXPECT_FALSE(fs::exists(path));
}

// A transaction that spills its cache leaves a journal of several segments:
// the crash image made of copies recovers to the committed state, byte for
// byte, and neither file holds a row in the clear.
TEST_F(catalogue_codec, OwnJournalRollsBackAfterACrash) {
    const std::string path = dir_.file("own.db");
    Bytes committed;
    {
        Database db = open_database(path, &key_, false);
        // The page size is set before the first table exists so that it takes effect. Each of the
        // 400 notes holds 'marker-', its id and 120 hex digits, so the rows span many pages.
        exec(db.get(),
             "PRAGMA page_size = 1024; CREATE TABLE t(id INTEGER PRIMARY KEY, note TEXT);"
             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 400)"
             " INSERT INTO t SELECT i, 'marker-' || i || '-' || hex(zeroblob(60)) FROM n;");
        EXPECT_EQ(query(db.get(), "PRAGMA journal_mode"), "delete");
        // A snapshot of the committed file, taken before the transaction that is later rolled
        // back.
        committed = test::read_bytes(path);
        // A four-page cache forces dirty pages out to the database file during the transaction,
        // and the journal gains more than one segment.
        exec(db.get(),
             "PRAGMA cache_size = 4; BEGIN; UPDATE t SET note = 'changed ' || note;"
             " DELETE FROM t WHERE id % 3 = 0;");
        // Copies taken while the transaction is still open form the crash image.
        fs::copy_file(path, fs::path(dir_.file("crash.db")));
        fs::copy_file(path + "-journal", fs::path(dir_.file("crash.db-journal")));
        // Rolls back the live database; only the copies keep the crash state.
        exec(db.get(), "ROLLBACK");
    }
    const Bytes journal = test::read_bytes(fs::path(dir_.file("crash.db-journal")));
    expect_journal_format(journal, 2);
    // Every plaintext row contains 'marker-', so its absence shows that the journal images and the
    // spilled pages are encrypted.
    EXPECT_FALSE(contains(journal, "marker-"));
    EXPECT_FALSE(contains(test::read_bytes(fs::path(dir_.file("crash.db"))), "marker-"));
    // If nothing had spilled to the file, the rollback check below would prove nothing.
    EXPECT_NE(test::read_bytes(fs::path(dir_.file("crash.db"))),
              committed);  // the spill reached the file
    {
        Database db = open_database(dir_.file("crash.db"), &key_, false);
        // All 400 rows are back, and every note starts with 'marker-' again rather than 'changed
        // '.
        EXPECT_EQ(query(db.get(), "SELECT count(*) || '/' || sum(note LIKE 'marker-%') FROM t"),
                  "400/400");
        EXPECT_EQ(query(db.get(), "PRAGMA integrity_check"), "ok");
    }
    EXPECT_FALSE(fs::exists(fs::path(dir_.file("crash.db-journal"))));
    EXPECT_EQ(test::read_bytes(fs::path(dir_.file("crash.db"))), committed);
}

// The connection keeps rollback journaling, secure delete, no mapping,
// temporary data in memory and double-quoted strings.
TEST_F(catalogue_codec, KeepsItsConnectionSettings) {
    Database db = open_database(dir_.file("modes.db"), &key_, false);
    exec(db.get(), "CREATE TABLE t(x)");
    // Asking for WAL mode returns the mode that is actually in force, which stays delete.
    EXPECT_EQ(query(db.get(), "PRAGMA journal_mode = WAL"), "delete");
    EXPECT_EQ(query(db.get(), "PRAGMA secure_delete"), "1");
    EXPECT_EQ(query(db.get(), "PRAGMA mmap_size"), "0");
    // A temp_store of 2 means temporary tables and indices are kept in memory.
    EXPECT_EQ(query(db.get(), "PRAGMA temp_store"), "2");
    EXPECT_FALSE(fs::exists(dir_.file("modes.db-wal")));
    for (int option : {SQLITE_DBCONFIG_DQS_DML, SQLITE_DBCONFIG_DQS_DDL}) {
        int enabled = 0;
        // Passing -1 reads the setting without changing it.
        EXPECT_EQ(sqlite3_db_config(db.get(), option, -1, &enabled), SQLITE_OK);
        EXPECT_EQ(enabled, 1) << option;
    }
    // With double-quoted strings enabled, a double-quoted word that names no column is taken as a
    // string literal.
    exec(db.get(), R"(INSERT INTO t VALUES("double-quoted"))");
    EXPECT_EQ(query(db.get(), "SELECT x FROM t"), "double-quoted");
}

}  // namespace
}  // namespace backup
