// Rebuilding pack indexes from the envelopes: a lost index, and an index
// that names the wrong id, offset or length for one envelope, both come back
// whole, empty contents included; what cannot come back is counted.
#include "src/repository/pack_repair.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "src/crypto/sha.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "tests/src/mem_repo.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

// Used both as the machine passed to every LocalRepo and as each backup's device, so all opens and
// backups share one name.
const rtl::U8String kMachine("42");
// With the six objects SetUp stores, the index is 32 + 6 × 48 = 320 bytes; the flips below aim at
// header byte 8 or at a field inside record r, which starts at byte 32 + r × 48.
constexpr uint64_t kIndexHeader = 32, kRecord = 48;  // the index layout: records after a header

// Fixed modes and mtime keep the listings byte-identical, so each folder listing hashes to the
// same id whenever SetUp runs.
Node entry(int32_t type, const std::string& name, const Id& id) {
    Node n;
    n.type = type, n.mode = type == kNodeDir ? 0755 : 0644, n.mtime = 1700000000;
    n.name = name, n.id = id;
    return n;
}

// Inverts all eight bits of one byte in place; the stream is opened for reading and writing, so
// the file is neither truncated nor extended as long as `at` lies inside it.
void flip(const std::string& path, uint64_t at) {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekg(static_cast<std::streamoff>(at));
    const int old = f.get();
    f.seekp(static_cast<std::streamoff>(at));
    f.put(static_cast<char>(old ^ 0xff));
}

// Reads the whole file as raw bytes, so the data pack can be compared before and after a repair.
std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// SetUp builds a repository once in "pristine"; every case copies it to "folder" and damages only
// the copy, so cases never see each other's damage.
class PackRepairTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string pristine = dir.file("pristine");
    std::string folder = dir.file("repo");
    std::map<Id, std::string> contents;  // every object the backup needs
    size_t records = 0;

    std::unique_ptr<LocalRepo> open(const std::string& where, FolderUse use = FolderUse::open) {
        return std::make_unique<LocalRepo>(file_locator(where), false,
                                           test::test_installation_key(), kMachine, use);
    }
    // Records each stored object's bytes under its id, so expect_whole can later read every object
    // back and compare it.
    Id put(LocalRepo& repo, const std::string& bytes) {
        Id id;
        repo.store_bytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), id);
        contents[id] = bytes;
        return id;
    }
    // Serialises folder entries with append_listing_line; the text is then stored like any other
    // content, and its id names the folder.
    static std::string listing(const std::vector<Node>& nodes) {
        std::string text;
        for (const Node& n : nodes) append_listing_line(text, n);
        return text;
    }

    // One backup of a file, an empty file, an empty folder and a folder.
    void SetUp() override {
        fs::create_directories(pristine);
        auto repo = open(pristine, FolderUse::create);
        // Stored first, so the later envelopes lie past 0x8000 and one flipped
        // second byte of an offset can end the index before the data ends.
        const Id big = put(*repo, std::string(33000, 'f'));
        // The empty content is stored once and named twice, by the empty folder and by the
        // zero-length file, so one index record serves both entries.
        const Id empty = put(*repo, "");
        const Id text = put(*repo, "some text\n");
        // The inner file is stored before its folder's listing because the listing carries the
        // file's id.
        const Id sub = put(*repo, listing({entry(kNodeFile, "inner.txt", put(*repo, "inner\n"))}));
        const Id root = put(*repo, listing({entry(kNodeFile, "a.txt", text),
                                            entry(kNodeDir, "empty", empty),
                                            entry(kNodeDir, "sub", sub),
                                            entry(kNodeFile, "zero", empty)}));
        BackupInfo info(kFieldAll);
        info.device = kMachine;
        info.path = rtl::U8String("/data");
        info.root = entry(kNodeDir, "data", root);
        ASSERT_EQ(repo->add_backup(info), ok);
        BackupInfo file(kFieldAll);
        file.device = kMachine;
        file.path = rtl::U8String("/file");
        file.root = entry(kNodeFile, "file", big);
        ASSERT_EQ(repo->add_backup(file), ok);
        // Committing and then closing the repository writes 0.idx and releases the files before
        // the index size is read and the folder is copied.
        repo->commit();
        repo.reset();
        // The record count comes from the index size, e.g. (320 − 32) / 48 = 6, and must match the
        // six distinct objects put above.
        records = (fs::file_size(pristine + "/0.idx") - kIndexHeader) / kRecord;
        ASSERT_EQ(records, contents.size());
    }

    // Passes only if no pack is reported damaged and every object SetUp stored reads back with
    // exactly its original bytes.
    void expect_whole(LocalRepo& repo) {
        // The streamed element is evaluated only when the expectation fails, that is, when the
        // list is not empty.
        EXPECT_TRUE(repo.damaged_packs().empty()) << repo.damaged_packs()[0];
        std::vector<uint8_t> buffer(kBlockSize);
        for (const auto& [id, bytes] : contents) {
            // length goes in as the buffer capacity and comes back as the number of bytes read.
            uint64_t length = buffer.size();
            ASSERT_NO_THROW(repo.read_content(buffer.data(), length, id)) << to_hex(id);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), length), bytes);
        }
    }
};

TEST_F(PackRepairTest, ALostOrWrongIndexComesBackWhole) {
    struct Case {
        std::string what;
        std::function<void(const std::string& idx)> damage;
    };
    // Whole-index damage: the file removed, cut to 40 bytes (a header and part of one record), or
    // its header byte 8 flipped.
    std::vector<Case> cases = {
        {"index deleted", [](const std::string& idx) { fs::remove(idx); }},
        {"index cut short", [](const std::string& idx) { fs::resize_file(idx, 40); }},
        {"record count", [](const std::string& idx) { flip(idx, 8); }},
    };
    struct Field {
        const char* name;
        uint64_t at;  // within a record
    };
    // Each record gets six single-byte flips: two in the id (bytes 0–31), the first two bytes of
    // the offset (32–39), and the first and last bytes of the length (40–47).
    for (uint64_t r = 0; r < records; ++r)
        // The tag covers the first 16 bytes of an id: byte 20 only the missing id can find.
        for (const Field field : {Field{"id", 5}, Field{"id", 20}, Field{"offset", 32}, Field{"offset", 33},
                                  Field{"length", 40}, Field{"length", 47}})
            cases.push_back({std::string("record ") + std::to_string(r) + " " + field.name +
                                 " byte " + std::to_string(field.at),
                             [=](const std::string& idx) {
                                 // For example, record 2, offset byte 33 flips byte 32 + 2 × 48 +
                                 // 33 = 161 of the index.
                                 flip(idx, kIndexHeader + r * kRecord + field.at);
                             }});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(folder);
        // A fresh copy for each case, so each damage starts from the committed pristine files.
        fs::copy(pristine, folder);
        const std::string pck_before = read_file(folder + "/0.pck");
        c.damage(folder + "/0.idx");
        {
            auto repo = open(folder);
            const PackRepair out = repair_packs(*repo);
            EXPECT_EQ(out.still_missing, 0u);
            EXPECT_EQ(out.unreadable, 0u);
            EXPECT_GE(out.recovered, 1u);
            EXPECT_EQ(out.unconfirmed, 0u);
            // Only pack 0's index is named as rebuilt, and by its data file's name.
            EXPECT_EQ(out.rebuilt, std::vector<std::string>{"0.pck"});
            expect_whole(*repo);
        }
        auto again = open(folder);
        expect_whole(*again);
        // Repair rewrites only the index; the data pack must keep its bytes from before the
        // damage.
        EXPECT_EQ(read_file(folder + "/0.pck"), pck_before) << "data untouched";
        const PackRepair second = repair_packs(*again);
        // A second repair on the repaired repository finds nothing to recover or miss and rebuilds
        // no index.
        EXPECT_EQ(second.recovered + second.still_missing, 0u);
        EXPECT_TRUE(second.rebuilt.empty()) << "a sound index is left as it is";
    }
}

// Repair must say when it could not make the backups whole, also when no
// index needed rebuilding.
TEST_F(PackRepairTest, WhatCannotComeBackIsCounted) {
    fs::copy(pristine, folder);
    {
        auto repo = open(folder);
        // The object is removed before the backup naming it is added, so the committed backup
        // refers to an id that no pack holds.
        const Id gone = put(*repo, "stored, then lost\n");
        ASSERT_EQ(repo->remove(gone), ok);
        BackupInfo info(kFieldAll);
        info.device = kMachine;
        info.path = rtl::U8String("/other");
        info.root = entry(kNodeFile, "other", gone);
        ASSERT_EQ(repo->add_backup(info), ok);
        repo->commit();
    }
    auto repo = open(folder);
    const PackRepair out = repair_packs(*repo);
    // The one lost object is counted as missing even though the sound index is not rebuilt.
    EXPECT_EQ(out.still_missing, 1u);
    EXPECT_EQ(out.recovered, 0u);
    EXPECT_TRUE(out.rebuilt.empty());
}

}  // namespace
}  // namespace backup
