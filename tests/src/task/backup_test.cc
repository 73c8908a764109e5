#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <thread>

#include "src/base/exception.h"
#include "tests/src/task/task_fixture.h"

namespace backup::test {
namespace {

std::vector<std::string> names_of(const NodeList& nodes) {
    std::vector<std::string> names;
    for (const Node& n : nodes) names.push_back(n.name);
    return names;
}

class TaskBackup : public TaskFixture {
  protected:
    // src/a.txt, src/sub/b.txt, src/empty/, and a symbolic link src/link.
    void make_tree() {
        make_dir("src/sub");
        make_dir("src/empty");
        dir.write("src/a.txt", "alpha");
        dir.write("src/sub/b.txt", "beta");
        // Written well before the first backup: a file written in the second
        // a backup starts is read again by the next one.
        set_mtime(path("src/a.txt"), std::time(nullptr) - 3600);
        set_mtime(path("src/sub/b.txt"), std::time(nullptr) - 3600);
        ASSERT_EQ(symlink("a.txt", path("src/link").c_str()), 0);
    }
};

TEST_F(TaskBackup, FirstBackupStoresTheTreeAndAnUnchangedOneReadsNoFile) {
    make_tree();
    const BackupRun first = backup(path("src"));
    ASSERT_EQ(first.result, ok);
    EXPECT_TRUE(first.outcome.changed);
    const Node root = first.outcome.record.root;
    EXPECT_EQ(root.type, kNodeDir);
    EXPECT_EQ(root.name, "src");
    EXPECT_EQ(first.outcome.record.path, path("src"));
    EXPECT_EQ(first.outcome.record.device, repo->machine());
    // The symbolic link is left out; the empty folder is an empty listing.
    EXPECT_EQ(names_of(repo->read_listing(root.id)),
              (std::vector<std::string>{"a.txt", "empty", "sub"}));
    EXPECT_EQ(child(root, "a.txt").id, content_id("alpha"));
    EXPECT_EQ(child(child(root, "sub"), "b.txt").id, content_id("beta"));
    EXPECT_EQ(child(root, "empty").id, content_id(""));
    EXPECT_TRUE(repo->objects.count(content_id("")));

    // New contents of the same length, old times: a backup that read any
    // file would ask for the new content's id.
    const int64_t a_time = mtime_of(path("src/a.txt")), b_time = mtime_of(path("src/sub/b.txt"));
    dir.write("src/a.txt", "ALPHA");
    dir.write("src/sub/b.txt", "BETA");
    set_mtime(path("src/a.txt"), a_time);
    set_mtime(path("src/sub/b.txt"), b_time);
    repo->forget_asked();
    const int writes = repo->writes;

    const BackupRun second = backup(path("src"));
    ASSERT_EQ(second.result, ok);
    EXPECT_FALSE(second.outcome.changed);
    EXPECT_EQ(second.outcome.record.id, first.outcome.record.id);
    EXPECT_EQ(second.outcome.record.root, root);  // same listings, same ids
    EXPECT_FALSE(repo->was_asked(content_id("ALPHA")));
    EXPECT_FALSE(repo->was_asked(content_id("BETA")));
    EXPECT_EQ(repo->writes, writes);
    EXPECT_EQ(repo->record_count(), 1u);
}

TEST_F(TaskBackup, TouchedOrRenamedFilesAreReadAgainUnderTheSameId) {
    make_tree();
    ASSERT_EQ(backup(path("src")).result, ok);

    set_mtime(path("src/a.txt"), mtime_of(path("src/a.txt")) + 10);
    repo->forget_asked();
    const BackupRun touched = backup(path("src"));
    ASSERT_EQ(touched.result, ok);
    EXPECT_TRUE(touched.outcome.changed);
    EXPECT_TRUE(repo->was_asked(content_id("alpha")));
    EXPECT_FALSE(repo->was_asked(content_id("beta")));
    const Node a = child(touched.outcome.record.root, "a.txt");
    EXPECT_EQ(a.id, content_id("alpha"));
    EXPECT_EQ(a.mtime, mtime_of(path("src/a.txt")));

    ASSERT_EQ(std::rename(path("src/sub/b.txt").c_str(), path("src/sub/c.txt").c_str()), 0);
    repo->forget_asked();
    const BackupRun renamed = backup(path("src"));
    ASSERT_EQ(renamed.result, ok);
    EXPECT_TRUE(repo->was_asked(content_id("beta")));  // no previous node under the new name
    const Node sub = child(renamed.outcome.record.root, "sub");
    EXPECT_EQ(names_of(repo->read_listing(sub.id)), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(child(sub, "c.txt").id, content_id("beta"));
    EXPECT_EQ(repo->record_count(), 3u);
}

// Times are whole seconds: a rewrite within the second of the stored time
// keeps the mtime, and only the length tells.
TEST_F(TaskBackup, RewriteWithinTheSameSecondIsCaughtByItsLength) {
    make_tree();
    ASSERT_EQ(backup(path("src")).result, ok);
    const int64_t a_time = mtime_of(path("src/a.txt"));
    dir.write("src/a.txt", "alpha, longer");
    set_mtime(path("src/a.txt"), a_time);
    const BackupRun again = backup(path("src"));
    ASSERT_EQ(again.result, ok);
    EXPECT_TRUE(again.outcome.changed);
    EXPECT_EQ(child(again.outcome.record.root, "a.txt").id, content_id("alpha, longer"));
}

TEST_F(TaskBackup, FileWrittenInTheSecondOfTheLastBackupIsReadAgain) {
    make_tree();
    set_mtime(path("src/a.txt"), std::time(nullptr));
    ASSERT_EQ(backup(path("src")).result, ok);
    // Same length, same second: nothing but the backup's start time tells.
    const int64_t a_time = mtime_of(path("src/a.txt"));
    dir.write("src/a.txt", "ALPHA");
    set_mtime(path("src/a.txt"), a_time);
    repo->forget_asked();
    const BackupRun again = backup(path("src"));
    ASSERT_EQ(again.result, ok);
    EXPECT_EQ(child(again.outcome.record.root, "a.txt").id, content_id("ALPHA"));
    EXPECT_FALSE(repo->was_asked(content_id("beta"))) << "older files are still skipped";
}

TEST_F(TaskBackup, SingleFileSourceIsAFileRootWithoutListing) {
    make_tree();
    const BackupRun run = backup(path("src/a.txt"));
    ASSERT_EQ(run.result, ok);
    EXPECT_EQ(run.outcome.record.root.type, kNodeFile);
    EXPECT_EQ(run.outcome.record.root.name, "a.txt");
    EXPECT_EQ(run.outcome.record.root.id, content_id("alpha"));
    EXPECT_FALSE(backup(path("src/a.txt")).outcome.changed);
}

TEST_F(TaskBackup, SourceThatCannotBeExaminedOrIsALinkFailsTheRun) {
    make_tree();
    EXPECT_EQ(backup(path("src/missing")).result, failed);
    EXPECT_EQ(backup(path("src/link")).result, unsupported);
    EXPECT_EQ(repo->record_count(), 0u);
}

// Between the listing and the reading, one file grows and another becomes a
// folder: both are left out of this version, the rest is stored.
TEST_F(TaskBackup, FilesThatChangeAfterListingAreLeftOutAndTheRunGoesOn) {
    make_dir("src");
    dir.write("src/grow.txt", "short");
    dir.write("src/gone.txt", "here");
    dir.write("src/keep.txt", "kept");
    bool changed_files = false;
    const BackupRun run = backup(path("src"), nullptr, [&](TaskEvent event, Task& task) {
        if (changed_files || event != TaskEvent::totals || task.phase != Task::counting) return;
        changed_files = true;
        dir.write("src/grow.txt", "much longer now");
        std::filesystem::remove(path("src/gone.txt"));
        make_dir("src/gone.txt");
    });
    ASSERT_TRUE(changed_files);
    ASSERT_EQ(run.result, ok);
    EXPECT_EQ(names_of(repo->read_listing(run.outcome.record.root.id)),
              std::vector<std::string>{"keep.txt"});

    const BackupRun next = backup(path("src"));
    ASSERT_EQ(next.result, ok);
    const Node root = next.outcome.record.root;
    EXPECT_EQ(names_of(repo->read_listing(root.id)),
              (std::vector<std::string>{"gone.txt", "grow.txt", "keep.txt"}));
    EXPECT_EQ(child(root, "grow.txt").id, content_id("much longer now"));
    EXPECT_EQ(child(root, "gone.txt").type, kNodeDir);
}

TEST_F(TaskBackup, StopEndsTheRunWithStoppedAndAddsNoRecord) {
    make_tree();
    const BackupRun run = backup(path("src"), nullptr, [](TaskEvent event, Task& task) {
        if (event != TaskEvent::totals || task.phase != Task::counting) return;
        task.post_stop();
        for (int i = 0; i < 2000 && task.state != Task::Stopping; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    EXPECT_EQ(run.result, stopped);
    EXPECT_EQ(repo->record_count(), 0u);
}

// A folder's listing may be 4 MiB at most: exactly that much is stored, one
// byte more leaves the folder out of its parent.
TEST_F(TaskBackup, FolderListingOfExactlyFourMebibytesIsStoredOneByteMoreIsLeftOut) {
    make_dir("src/big");
    dir.write("src/small.txt", "small");
    constexpr int64_t kTime = 1'000'000'000;
    const size_t overhead = kNodeLinePrefix + std::to_string(kTime).size() + 2;  // blank, line feed
    constexpr size_t kName = 200;
    size_t count = kBlockSize / (overhead + kName);
    size_t last_name = 0;
    while (true) {  // the remainder must be a valid name length
        const size_t rest = kBlockSize - count * (overhead + kName);
        if (rest > overhead && rest - overhead <= 255) {
            last_name = rest - overhead;
            break;
        }
        --count;
    }
    auto make_file = [&](const std::string& name) {
        const std::string file = path("src/big/" + name);
        std::FILE* f = std::fopen(file.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
        set_mtime(file, kTime);
    };
    for (size_t i = 0; i < count; ++i) {
        char name[kName + 1];
        std::snprintf(name, sizeof name, "f%0*zu", static_cast<int>(kName - 1), i);
        make_file(name);
    }
    const std::string last(last_name, 'z');
    make_file(last);

    const BackupRun exact = backup(path("src"));
    ASSERT_EQ(exact.result, ok);
    const Node big = child(exact.outcome.record.root, "big");
    ASSERT_EQ(big.type, kNodeDir);
    EXPECT_EQ(repo->object_size(big.id).first, kBlockSize);

    ASSERT_EQ(std::rename(path("src/big/" + last).c_str(), path("src/big/" + last + "z").c_str()),
              0);
    const BackupRun over = backup(path("src"));
    ASSERT_EQ(over.result, ok);
    EXPECT_EQ(names_of(repo->read_listing(over.outcome.record.root.id)),
              std::vector<std::string>{"small.txt"});
}

TEST(TaskPathCursor, ComponentsThatWouldPassThePathLimitAreRefused) {
    rtl::WString text;
    PathCursor cursor(text);
    ASSERT_TRUE(cursor.reset(L"/data"));
    ASSERT_TRUE(cursor.push("日志"));
    EXPECT_EQ(text, L"/data/日志");
    EXPECT_EQ(cursor.native_length(), 12u);  // bytes, not characters
    const std::string fits(kPathLimit - 1 - 12 - 1, 'x');
    ASSERT_TRUE(cursor.push(fits));
    EXPECT_EQ(cursor.native_length(), kPathLimit - 1);
    cursor.pop();
    EXPECT_FALSE(cursor.push(fits + "x"));
    EXPECT_EQ(text, L"/data/日志");
    cursor.pop();
    EXPECT_EQ(text, L"/data");
    EXPECT_FALSE(cursor.reset(rtl::WString(kPathLimit, L'a')));
}

TEST(TaskPathCursor, WithinComparesWholeComponents) {
    EXPECT_TRUE(path_within("/data", "/data"));
    EXPECT_TRUE(path_within("/data/", "/data/x/y"));
    EXPECT_TRUE(path_within("/", "/data"));
    EXPECT_FALSE(path_within("/data", "/database"));
    EXPECT_FALSE(path_within("/Data", "/data/x"));  // names are case-sensitive here
    EXPECT_FALSE(path_within("/data/x", "/data"));
}

}  // namespace
}  // namespace backup::test
