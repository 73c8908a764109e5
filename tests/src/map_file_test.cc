/*
 * Tests MappedFile: opening regular files while refusing missing paths, folders and fifos; the
 * limits on the ranges a pointer may cover; where the mapped view sits and how long it is; writes
 * reaching the file; and how out-of-range access, truncation by someone else and refused growth
 * come back as a Status or an Exception. Each test gets a fresh TempDir and two
 * WatchingFileSystems. open_sized creates and sizes a file through one of them, so fs records the
 * views of files opened that way and other_fs the views of files opened through it explicitly.
 */
#include "src/store/map_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

#include "src/base/exception.h"
#include "tests/src/temp_dir.h"
#include "tests/src/watching_file_system.h"

namespace backup {
namespace {

// 1 << 20 is 1048576 bytes; sizes such as 100 * MiB are computed in uint64_t because MiB has that
// type.
constexpr uint64_t MiB = 1 << 20;

class MappedFileTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::WatchingFileSystem fs;        // watches the files open_sized opens
    test::WatchingFileSystem other_fs;  // and those of open_sized_elsewhere

    // Uses EXPECT, not ASSERT, so a failed open still returns the MappedFile, already resized, to
    // the caller; the file goes out by move.
    MappedFile open_sized(const char* name, uint64_t size, FileSystem& through) {
        MappedFile f(through);
        EXPECT_EQ(f.open(dir.wide(name), true), ok);
        f.set_size(size);
        return f;
    }
    MappedFile open_sized(const char* name, uint64_t size) { return open_sized(name, size, fs); }
};

TEST_F(MappedFileTest, EmptyFileOpensAndZeroLengthAccessSucceeds) {
    dir.write("empty", "");
    MappedFile f(fs);
    ASSERT_EQ(f.open(dir.wide("empty"), false), ok);
    EXPECT_EQ(f.size(), 0u);
    // A zero-length file is opened without creating any view.
    EXPECT_EQ(fs.views(), 0u);
    uint8_t b = 0;
    // Zero-length reads and writes at offset 0 of an empty file must not throw.
    f.read(0, &b, 0);
    f.write(0, &b, 0);
    EXPECT_EQ(f.path(), dir.wide("empty"));
}

TEST_F(MappedFileTest, OpenFailsQuietlyForMissingFileAndFolder) {
    MappedFile f;
    const Status missing = f.open(dir.wide("missing"), false);
    EXPECT_EQ(missing, os_error);
    EXPECT_EQ(missing.os_code(), ENOENT);
    EXPECT_NE(missing.message().find(dir.file("missing")), std::string::npos) << missing.message();
    // wide("") names the temporary folder itself.
    const Status folder = f.open(dir.wide(""), true);
    EXPECT_NE(folder, ok) << "a folder is not a file";
    ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
    const Status fifo = f.open(dir.wide("fifo"), false);
    // A fifo yields failed rather than os_error, and open must return at once instead of blocking
    // until a writer appears.
    EXPECT_EQ(fifo, failed) << "a fifo is refused, without waiting for a writer";
    EXPECT_NE(fifo.message().find(dir.file("fifo") + " is not a regular file"), std::string::npos)
        << fifo.message();
    EXPECT_FALSE(f.is_open());
}

TEST_F(MappedFileTest, PointerLimits) {
    MappedFile f = open_sized("big", 100 * MiB);
    struct Case {
        uint64_t offset, length;
        bool ok;
    };
    // kMaxView caps the length of one pointer, and the file end caps offset plus length: 100 MiB -
    // 10 with length 10 ends exactly at the end and passes, with 11 it ends one byte past. An
    // offset equal to the size with length 0 is allowed; one byte beyond is not.
    const Case cases[] = {
        {0, kMaxView, true},         {0, kMaxView + 1, false}, {100 * MiB - 10, 10, true},
        {100 * MiB - 10, 11, false}, {100 * MiB, 0, true},     {100 * MiB + 1, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(f.pointer(c.offset, c.length) != nullptr, c.ok) << c.offset << "+" << c.length;
}

TEST_F(MappedFileTest, LargeFileViewSlidesAndEndsAtTheFileEnd) {
    MappedFile f = open_sized("big", 100 * MiB);
    const uint64_t at = 70 * MiB + 12345;
    ASSERT_NE(f.pointer(at, 16), nullptr);
    const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
    // The view starts at the page holding the offset; with 4096-byte pages, 12345 % 4096 is 57, so
    // the view begins 57 bytes before at.
    EXPECT_EQ(fs.view().offset, at - at % page);
    EXPECT_EQ(fs.view().offset + fs.view().length, 100 * MiB);

    // A 10 MiB file is mapped whole from offset 0, unlike the 100 MiB one whose view starts near
    // the requested offset.
    MappedFile small = open_sized("small", 10 * MiB, other_fs);
    ASSERT_NE(small.pointer(5 * MiB, 1), nullptr);
    EXPECT_EQ(other_fs.view().offset, 0u);
    EXPECT_EQ(other_fs.view().length, 10 * MiB) << "small files are viewed whole";
}

TEST_F(MappedFileTest, WritesReachTheFileAndSetSizeKeepsOrDropsTheView) {
    MappedFile f = open_sized("data", 8192);
    const std::string text = "hello mapped world";
    f.write(4000, text.data(), text.size());
    // The write itself made the view; its length is the baseline for the next check.
    const uint64_t view = fs.view().length;
    ASSERT_GT(view, 0u);
    f.set_size(8192);
    EXPECT_EQ(fs.view().length, view) << "an unchanged size keeps the view";
    f.set_size(4096);
    EXPECT_EQ(fs.views(), 0u) << "shrinking drops the view";
    std::string back(text.size(), '\0');
    // 4090 + 18 is 4108, past the new 4096-byte end, so this read throws even though the same
    // offset was inside the file before.
    EXPECT_THROW(f.read(4090, back.data(), back.size()), Exception) << "past the new end";
    f.read(4000, back.data(), back.size());
    EXPECT_EQ(back, text);
    // Flushed and closed before the file is read back through ordinary file access.
    f.flush();
    f.close();
    EXPECT_EQ(dir.read("data").substr(4000, text.size()), text);
}

TEST_F(MappedFileTest, OutOfRangeAccessRaisesTheCodesOfEachDirection) {
    MappedFile f = open_sized("data", 256);
    uint8_t buf[512] = {};
    try {
        f.read(200, buf, 100);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), mapped_io_error);
    }
    try {
        f.write(200, buf, 100);
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), os_error);
        EXPECT_EQ(e.os_code(), 0);
    }
}

TEST_F(MappedFileTest, FileShrunkUnderTheReaderIsAnException) {
    MappedFile f = open_sized("shrinks", 1 * MiB);
    // Maps the whole MiB before the truncation, so the view covers pages that no longer exist.
    ASSERT_NE(f.pointer(0, 1 * MiB), nullptr);
    ASSERT_EQ(truncate(dir.file("shrinks").c_str(), 0), 0);  // as another process might
    // A small read copies from the view and faults; a large one reads the
    // page cache and finds the end early.
    const struct {
        size_t length;
        int os_code;
    } cases[] = {{4 * 1024, SIGBUS}, {64 * 1024, 0}};
    for (const auto& c : cases) {
        std::vector<uint8_t> buf(c.length);
        try {
            // Offset 512 KiB lies wholly past the truncated end of 0.
            f.read(512 * 1024, buf.data(), buf.size());
            ADD_FAILURE() << "a read of " << c.length << " bytes past the shrunk end went through";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), mapped_io_error) << c.length;
            EXPECT_EQ(e.os_code(), c.os_code) << c.length;
        }
    }
}

TEST_F(MappedFileTest, FaultGuardIsPerThread) {
    std::vector<MappedFile> files;
    for (int i = 0; i < 4; ++i) {
        files.push_back(open_sized(("t" + std::to_string(i)).c_str(), 1 * MiB));
        ASSERT_NE(files.back().pointer(0, 1 * MiB), nullptr);
    }
    // Odd threads read a file truncated under them, even threads a sound one.
    for (int i = 1; i < 4; i += 2)
        ASSERT_EQ(truncate(dir.file("t" + std::to_string(i)).c_str(), 0), 0);
    std::atomic<int> faults{0}, clean{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        // i is captured by value so each thread keeps its own file.
        threads.emplace_back([&, i] {
            std::vector<uint8_t> buf(4096);
            for (int round = 0; round < 200; ++round) {
                try {
                    files[i].read(512 * 1024, buf.data(), buf.size());
                    ++clean;
                } catch (const Exception& e) {
                    // Exceptions with any other code are counted as neither fault nor clean, which
                    // would fail both totals.
                    if (e.code() == mapped_io_error) ++faults;
                }
            }
        });
    }
    for (auto& t : threads) t.join();
    // Two odd threads times 200 rounds give 400 faults, and two even threads give 400 clean reads;
    // any leak of one thread's fault handling into another changes both counts.
    EXPECT_EQ(faults.load(), 400);
    EXPECT_EQ(clean.load(), 400);
}

TEST_F(MappedFileTest, GrowthBeyondWhatTheVolumeAllowsIsDiskFull) {
    // A file-size limit stands in for a full volume: both refuse the growth.
    MappedFile f = open_sized("limited", 4096);
    struct rlimit saved {};
    getrlimit(RLIMIT_FSIZE, &saved);
    // SIGXFSZ is ignored so growth past the limit fails with an error instead of killing the test
    // process; the old action is kept for restoring.
    struct sigaction ignore {
    }, old_action{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &old_action);
    struct rlimit limit = saved;
    // 1 MiB lies below the 2 MiB the file is then asked to reach.
    limit.rlim_cur = 1 * MiB;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    Status code = ok;
    try {
        f.set_size(2 * MiB);
    } catch (const Exception& e) {
        code = e.code();
    }
    // Limit and signal action are restored before the expectations, so a failing check still
    // leaves the process as it was.
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old_action, nullptr);
    EXPECT_EQ(code, disk_full);
    EXPECT_EQ(f.size(), 4096u) << "a failed growth keeps the old length";
}

TEST_F(MappedFileTest, MoveLeavesTheSourceClosed) {
    MappedFile a = open_sized("m", 512);
    MappedFile b = std::move(a);
    EXPECT_FALSE(a.is_open());
    EXPECT_TRUE(b.is_open());
    EXPECT_EQ(b.size(), 512u);
}

}  // namespace
}  // namespace backup
