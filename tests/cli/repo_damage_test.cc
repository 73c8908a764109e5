// stowbox-cli on damaged and missing repository files: nothing is emptied,
// nothing is created in place of a lost repository, and the message names
// what is wrong.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>

#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

class RepoDamageTest : public test::CliHarness {
  protected:
    void SetUp() override {
        ASSERT_EQ(cli({"init", repo}).status, 0);
        fs::create_directories(data);
        std::ofstream(data + "/a.txt") << "first file";
        std::ofstream(data + "/b.txt") << std::string(100000, 'b');
        ASSERT_EQ(cli({"backup", data}).status, 0);
    }
    std::string read(const std::string& name) {
        std::ifstream in(repo + "/" + name, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

// The first data-loss fault: a read-only command emptied the pack of a cut
// index, and a backup refilled it.
TEST_F(RepoDamageTest, ADamagedIndexIsNamedAndItsPackNeverEmptied) {
    const std::string pck = read("0.pck");
    ASSERT_GT(pck.size(), 0u);
    for (const char* damage : {"cut", "deleted"}) {
        SCOPED_TRACE(damage);
        if (std::string(damage) == "cut")
            ASSERT_EQ(truncate((repo + "/0.idx").c_str(), 100), 0);
        else
            fs::remove(repo + "/0.idx");
        const Outcome versions = cli({"versions", data});
        EXPECT_NE(versions.out.find("0.idx"), std::string::npos) << versions.out;
        EXPECT_EQ(read("0.pck"), pck);

        std::ofstream(data + "/c.txt") << "added later";
        const Outcome backup = cli({"backup", data});
        EXPECT_EQ(backup.status, 0) << backup.out;
        EXPECT_EQ(read("0.pck"), pck) << "the backup went to another pack";

        const Outcome check = cli({"check"});
        EXPECT_EQ(check.status, 1) << check.out;
        EXPECT_NE(check.out.find("damaged pack 0.pck"), std::string::npos) << check.out;
        EXPECT_NE(check.out.find("breaks"), std::string::npos) << check.out;

        const Outcome clean = cli({"clean"});
        EXPECT_EQ(read("0.pck"), pck) << clean.out;
    }
}

TEST_F(RepoDamageTest, RepairRebuildsALostIndexFromTheEnvelopes) {
    std::ofstream(data + "/big.bin") << std::string(5 << 20, 'x') + "tail";
    ASSERT_EQ(cli({"backup", data}).status, 0);
    const std::string pck = read("0.pck");
    for (const char* damage : {"cut", "deleted"}) {
        SCOPED_TRACE(damage);
        if (std::string(damage) == "cut")
            ASSERT_EQ(truncate((repo + "/0.idx").c_str(), 100), 0);
        else
            fs::remove(repo + "/0.idx");
        EXPECT_EQ(cli({"check"}).status, 1);
        const Outcome repair = cli({"repair"});
        EXPECT_EQ(repair.status, 0) << repair.out;
        EXPECT_NE(repair.out.find("rebuilt the index of 0.pck"), std::string::npos) << repair.out;
        EXPECT_EQ(read("0.pck"), pck);
        const Outcome check = cli({"check"});
        EXPECT_EQ(check.status, 0) << check.out;
        const std::string target = dir.file(std::string("out-") + damage);
        ASSERT_EQ(cli({"restore", data, "--to", target}).status, 0);
        std::ifstream restored(target + "/data/b.txt");
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}),
                  std::string(100000, 'b'));
    }
}

// An empty file and an empty folder share the envelope of empty content,
// whose tag proves nothing; one wrong byte in an index entry hides an
// object as surely as a lost index. Repair brings both back whole, and
// exits 1 when it cannot.
TEST_F(RepoDamageTest, RepairBringsBackEmptyEntriesAndWhatAWrongIndexEntryHid) {
    fs::create_directories(data + "/empty");
    std::ofstream(data + "/zero");
    ASSERT_EQ(cli({"backup", data}).status, 0);
    const std::string idx = read("0.idx");
    auto flip = [&](size_t at) {
        std::string damaged = idx;
        damaged[at] = static_cast<char>(damaged[at] ^ 0xff);
        std::ofstream(repo + "/0.idx", std::ios::binary | std::ios::trunc) << damaged;
    };
    struct Case {
        const char* what;
        std::function<void()> damage;
    };
    const Case cases[] = {
        {"index deleted", [&] { fs::remove(repo + "/0.idx"); }},
        {"an entry's id", [&] { flip(32 + 7); }},
        {"an entry's offset", [&] { flip(32 + 48 + 32); }},
        {"an entry's length", [&] { flip(32 + 2 * 48 + 40); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::ofstream(repo + "/0.idx", std::ios::binary | std::ios::trunc) << idx;
        c.damage();
        EXPECT_EQ(cli({"check"}).status, 1);
        const Outcome repair = cli({"repair"});
        EXPECT_EQ(repair.status, 0) << repair.out;
        EXPECT_NE(repair.out.find("rebuilt the index of 0.pck"), std::string::npos) << repair.out;
        EXPECT_EQ(repair.out.find("left out"), std::string::npos) << repair.out;
        const Outcome check = cli({"check"});
        EXPECT_EQ(check.status, 0) << check.out;
        const std::string target = dir.file("out");
        fs::remove_all(target);
        const Outcome restore = cli({"restore", data, "--to", target});
        ASSERT_EQ(restore.status, 0) << restore.out;
        EXPECT_TRUE(fs::is_directory(target + "/data/empty"));
        EXPECT_TRUE(fs::is_empty(target + "/data/empty"));
        EXPECT_EQ(fs::file_size(target + "/data/zero"), 0u);
        EXPECT_EQ(fs::file_size(target + "/data/b.txt"), 100000u);
    }
    // Data that is gone stays gone: repair says so and fails.
    fs::resize_file(repo + "/0.pck", 256);
    const Outcome repair = cli({"repair"});
    EXPECT_EQ(repair.status, 1) << repair.out;
    EXPECT_NE(repair.out.find("objects the backups need were not found"), std::string::npos)
        << repair.out;
}

// A lost or replaced catalogue: the packs still hold every backup's root
// listing, and repair makes a record for each so the data can be restored.
TEST_F(RepoDamageTest, RepairRebuildsTheRecordsOfALostCatalogue) {
    fs::create_directories(data + "/sub");
    std::ofstream(data + "/sub/c.txt") << "nested";
    ASSERT_EQ(cli({"backup", data}).status, 0);  // two backups with different roots
    struct Case {
        const char* what;
        std::vector<std::vector<std::string>> damage;  // commands after backup.db is deleted
    };
    const Case cases[] = {
        {"catalogue deleted", {}},
        {"catalogue replaced by an empty one", {{"init", repo}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove(repo + "/backup.db");
        for (const auto& command : c.damage) {
            const Outcome o = cli(command);
            ASSERT_EQ(o.status, 0) << o.out;
            EXPECT_NE(o.out.find("'stowbox-cli repair' rebuilds"), std::string::npos) << o.out;
        }
        const Outcome repair = cli({"repair"});
        EXPECT_EQ(repair.status, 0) << repair.out;
        std::vector<std::string> paths;
        const std::string mark = "rebuilt the record of a backup: ";
        for (size_t at = repair.out.find(mark); at != std::string::npos;
             at = repair.out.find(mark, at + 1)) {
            const size_t path = repair.out.find("  /rebuilt/", at) + 2;
            paths.push_back(repair.out.substr(path, repair.out.find('\n', path) - path));
        }
        ASSERT_EQ(paths.size(), 2u) << repair.out;
        EXPECT_EQ(cli({"repair", "--catalogue"}).out.find(mark), std::string::npos)
            << "a root that a record names gets no second record";

        int with_sub = 0;
        for (const std::string& path : paths) {
            const Outcome versions = cli({"versions", path});
            EXPECT_NE(versions.out.find("could not be recovered"), std::string::npos)
                << versions.out;
            const std::string target = dir.file("out") + path;
            const Outcome restore = cli({"restore", path, "--to", target});
            ASSERT_EQ(restore.status, 0) << restore.out;
            const std::string root = target + path.substr(path.rfind('/'));
            auto content = [&](const std::string& name) {
                std::ifstream in(root + "/" + name, std::ios::binary);
                return std::string(std::istreambuf_iterator<char>(in), {});
            };
            EXPECT_EQ(content("a.txt"), "first file");
            EXPECT_EQ(content("b.txt"), std::string(100000, 'b'));
            if (fs::exists(root + "/sub")) {
                ++with_sub;
                EXPECT_EQ(content("sub/c.txt"), "nested");
            }
        }
        EXPECT_EQ(with_sub, 1) << "one record per backup";
        fs::remove_all(dir.file("out"));
    }
}

// The second: a lost catalogue was silently recreated, then clean removed
// every object. An unmounted drive looks the same as an emptied folder.
TEST_F(RepoDamageTest, OnlyInitCreatesARepository) {
    const std::string pck = read("0.pck");
    struct Case {
        const char* what;
        std::function<void()> damage;
        const char* says;
    };
    const Case cases[] = {
        {"catalogue emptied", [&] { fs::resize_file(repo + "/backup.db", 0); },
         "holds packs but its catalogue backup.db is missing or empty"},
        {"catalogue deleted", [&] { fs::remove(repo + "/backup.db"); },
         "holds packs but its catalogue backup.db is missing or empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.damage();
        for (const std::vector<std::string>& command : std::vector<std::vector<std::string>>{
                 {"versions", data}, {"clean"}, {"check"}, {"backup", data}, {"compress"}}) {
            const Outcome o = cli(command);
            EXPECT_EQ(o.status, 1) << command[0] << ": " << o.out;
            EXPECT_NE(o.out.find(c.says), std::string::npos) << command[0] << ": " << o.out;
        }
        EXPECT_EQ(read("0.pck"), pck);
        EXPECT_FALSE(fs::exists(repo + "/backup.db") && fs::file_size(repo + "/backup.db") > 0);
    }
    fs::remove_all(repo);
    const Outcome unmounted = cli({"backup", data});
    EXPECT_EQ(unmounted.status, 1);
    EXPECT_NE(unmounted.out.find("the repository folder " + repo +
                                 " is missing or empty: is the drive mounted?"),
              std::string::npos)
        << unmounted.out;
    fs::create_directories(repo);
    EXPECT_EQ(cli({"versions", data}).status, 1);
    EXPECT_TRUE(fs::is_empty(repo)) << "nothing was created in the empty folder";
}

}  // namespace
}  // namespace backup
