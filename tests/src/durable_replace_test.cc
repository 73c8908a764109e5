/*
 * Tests durable_write_file and durable_replace through a RecordingFileSystem, which logs each
 * open, fsync, close, rename and folder sync by file name on top of WatchingFileSystem. The logged
 * order shows the temporary is flushed and closed before it is renamed over the target, and the
 * folder is synced only after the rename. The failure cases check the Replaced result: in_place is
 * false when a step fails before or at the rename, and true when only the folder sync fails,
 * because the new content already has the target's name.
 */
#include "src/platform/durable_replace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/src/temp_dir.h"
#include "tests/src/watching_file_system.h"

namespace backup::test {
namespace {

// Every call that decides durability, in the order made, by file name.
class RecordingFileSystem : public WatchingFileSystem {
  public:
    // Each override appends to this in call order, so a test can compare the whole sequence at
    // once.
    std::vector<std::string> calls;
    // When nonzero, sync_folder returns this instead of syncing, so a folder flush can fail after
    // the rename has already happened.
    int folder_error = 0;

    int open(const std::string& path, int flags, mode_t mode) override {
        const int fd = WatchingFileSystem::open(path, flags, mode);
        // Only a successful open is mapped, so fsync or close on an unrecorded descriptor logs an
        // empty name.
        if (fd >= 0) names_[fd] = name(path);
        calls.push_back("open " + name(path));
        return fd;
    }
    int fsync(int fd) override {
        // The call is logged before delegating, so it appears even if the flush itself fails.
        calls.push_back("fsync " + names_[fd]);
        return WatchingFileSystem::fsync(fd);
    }
    int close(int fd) override {
        calls.push_back("close " + names_[fd]);
        return WatchingFileSystem::close(fd);
    }
    int rename(const std::string& from, const std::string& to) override {
        calls.push_back("rename " + name(from) + " " + name(to));
        return WatchingFileSystem::rename(from, to);
    }
    int sync_folder(const std::string& folder) override {
        calls.push_back("sync_folder");
        (void)folder;
        return folder_error != 0 ? folder_error : WatchingFileSystem::sync_folder(folder);
    }

  private:
    static std::string name(const std::string& path) {
        // Only the last path component is logged, so the expected sequences do not depend on where
        // the temporary folder lives.
        return std::filesystem::path(path).filename().string();
    }
    // Filled by open and read by fsync and close, which are given only descriptors.
    std::map<int, std::string> names_;
};

// Reads the whole file into a string. If the file cannot be opened, the stream fails and the
// result is empty.
std::string read_file(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
}

TEST(DurableReplaceTest, FlushesTheTemporaryBeforeTheRenameAndTheFolderAfter) {
    TempDir dir;
    const std::string path = dir.file("global.xml");
    write_file(path, "old");
    // A stale temporary from an earlier crash must be overwritten rather than block the write, and
    // must be gone afterwards.
    write_file(path + ".tmp", "leftover of a crash");
    RecordingFileSystem fs;
    const Replaced replaced = durable_write_file(fs, path, "new", 0600);
    EXPECT_EQ(replaced.status.code(), ok);
    EXPECT_TRUE(replaced.in_place);
    EXPECT_EQ(fs.calls, (std::vector<std::string>{
                            "open global.xml.tmp", "fsync global.xml.tmp", "close global.xml.tmp",
                            "rename global.xml.tmp global.xml", "sync_folder"}));
    EXPECT_EQ(read_file(path), "new");
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    // Masking with perms::all compares only the permission bits, which must be exactly owner read
    // and write as the 0600 mode asked.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(DurableReplaceTest, AFailedStepSaysWhetherTheNewContentIsInPlace) {
    TempDir dir;
    const std::string path = dir.file("pack.idx");
    write_file(path, "old");
    {
        RecordingFileSystem fs;
        // Refusing the rename makes it fail after the temporary has been written and flushed. The
        // old file must still be in place, the temporary removed, and the error message must name
        // the target path.
        fs.before_rename = [](const std::string&, const std::string&) { return false; };
        const Replaced replaced = durable_write_file(fs, path, "new", 0600);
        EXPECT_EQ(replaced.status.code(), os_error);
        EXPECT_FALSE(replaced.in_place);
        EXPECT_NE(replaced.status.message().find(path), std::string::npos);
        EXPECT_EQ(read_file(path), "old");
        EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
        EXPECT_EQ(fs.calls.back(), "rename pack.idx.tmp pack.idx");  // no folder flush
    }
    {
        RecordingFileSystem fs;
        // durable_replace takes a callback that writes the temporary. When that callback fails,
        // its status is passed back unchanged and no rename or flush follows.
        const Replaced replaced = durable_replace(fs, path, path + ".tmp", [](const std::string&) {
            return Status(disk_full, 0, "the disk is full");
        });
        EXPECT_EQ(replaced.status.message(), "the disk is full");
        EXPECT_FALSE(replaced.in_place);
        EXPECT_TRUE(fs.calls.empty());  // neither renamed nor flushed
        EXPECT_EQ(read_file(path), "old");
    }
    {
        RecordingFileSystem fs;
        // The folder sync fails after the rename, so the status carries the OS code while in_place
        // stays true and the new content is already readable.
        fs.folder_error = EIO;
        const Replaced replaced = durable_write_file(fs, path, "new", 0600);
        EXPECT_EQ(replaced.status.os_code(), EIO);
        EXPECT_TRUE(replaced.in_place);
        EXPECT_EQ(read_file(path), "new");
    }
}

}  // namespace
}  // namespace backup::test
