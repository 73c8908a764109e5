#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <thread>

#include "src/base/exception.h"
#include "src/platform/file_system.h"
#include "tests/src/random_bytes.h"
#include "tests/src/task/task_fixture.h"
#include "tests/src/watching_env.h"
#include "tests/src/worker_counts.h"

namespace backup::test {
namespace {

std::vector<std::string> names_of(const NodeList& nodes) {
    std::vector<std::string> names;
    for (const Node& n : nodes) names.push_back(n.name);
    return names;
}

// Runs `on_write` before each object is written.
class HookedRepo : public CatalogueRepo {
  public:
    HookedRepo() : on_write(asking_store().on_write) {}
    std::function<void()>& on_write;
};

// A chain of folders below `top` whose path passes the system's limit, made
// and removed through descriptors (a path that long cannot be named whole).
class DeepChain {
  public:
    DeepChain(const std::string& top, const std::string& name, size_t levels) : name_(name) {
        fds_.push_back(open(top.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        for (size_t i = 0; i < levels; ++i) {
            mkdirat(fds_.back(), name.c_str(), 0700);
            fds_.push_back(openat(fds_.back(), name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
    }
    ~DeepChain() {
        for (size_t i = fds_.size(); i-- > 0;) {
            if (i + 1 < fds_.size()) unlinkat(fds_[i], name_.c_str(), AT_REMOVEDIR);
            close(fds_[i]);
        }
    }
    DeepChain(const DeepChain&) = delete;
    DeepChain& operator=(const DeepChain&) = delete;

  private:
    std::string name_;
    std::vector<int> fds_;
};

// The OS, with one source file (known by its inode) changed at a chosen
// read, or its size misreported as some kernels' files do.
class ChangingFiles : public PosixFileSystem {
  public:
    explicit ChangingFiles(const std::string& path) {
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
        inode_ = st.st_ino;
    }
    // Runs once, before the first read of the file at `offset`.
    void change_at(uint64_t offset, std::function<void()> change) {
        offset_ = offset;
        change_ = std::move(change);
    }
    std::optional<off_t> reported_size;

    ssize_t pread(int fd, void* bytes, size_t length, off_t offset) override {
        if (change_ && static_cast<uint64_t>(offset) == offset_ && is_the_file(fd) &&
            !changed_.exchange(true))
            change_();
        return PosixFileSystem::pread(fd, bytes, length, offset);
    }
    int fstat(int fd, struct stat* st) override {
        const int r = PosixFileSystem::fstat(fd, st);
        if (r == 0 && reported_size && st->st_ino == inode_) st->st_size = *reported_size;
        return r;
    }

  private:
    bool is_the_file(int fd) {
        struct stat st {};
        return PosixFileSystem::fstat(fd, &st) == 0 && st.st_ino == inode_;
    }
    ino_t inode_ = 0;
    uint64_t offset_ = 0;
    std::function<void()> change_;
    std::atomic<bool> changed_{false};
};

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
    // The symbolic link is stored as a link: its target is its content.
    EXPECT_EQ(names_of(repo->read_listing(root.id)),
              (std::vector<std::string>{"a.txt", "empty", "link", "sub"}));
    EXPECT_EQ(child(root, "link").type, kNodeSymlink);
    EXPECT_EQ(child(root, "link").id, content_id("a.txt"));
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

// A source that is itself a link is followed (its node keeps the link's
// name); a source that cannot be examined fails the run.
TEST_F(TaskBackup, SourceLinkIsFollowedAndAMissingSourceFailsTheRun) {
    make_tree();
    EXPECT_EQ(backup(path("src/missing")).result, failed);
    EXPECT_EQ(repo->record_count(), 0u);
    ASSERT_EQ(symlink(path("src").c_str(), path("alias").c_str()), 0);
    const BackupRun run = backup(path("alias"));
    ASSERT_EQ(run.result, ok);
    EXPECT_EQ(run.outcome.record.root.type, kNodeDir);
    EXPECT_EQ(run.outcome.record.root.name, "alias");
    EXPECT_EQ(child(run.outcome.record.root, "a.txt").id, content_id("alpha"));
    EXPECT_EQ(backup(path("src/link")).outcome.record.root.id, content_id("alpha"));
}

// A source whose path holds a backslash could not be told apart once recorded:
// the run is refused by name and nothing is recorded.
TEST_F(TaskBackup, ASourceWhosePathHoldsABackslashFailsTheRunByName) {
    make_dir("a\\b");
    BackupTask task(path("a\\b"), rtl::U8String(), Task::Interval{});
    RecordingListener listener;
    run_to_idle(task, repo, listener);
    EXPECT_EQ(task.result, failed);
    EXPECT_EQ(task.run_status().message().rfind(
                  path("a\\b") + ": the path of a backup source cannot contain a backslash", 0),
              0u)
        << task.run_status().message();
    EXPECT_EQ(repo->record_count(), 0u);
}

// Between the listing and the reading, one file grows and another becomes a
// folder: the first is stored as it is now with a warning, the second is
// left out and reported; the rest is stored.
TEST_F(TaskBackup, FilesThatChangeAfterListingAreReportedAndTheRunGoesOn) {
    make_dir("src");
    dir.write("src/grow.txt", "short");
    dir.write("src/gone.txt", "here");
    dir.write("src/keep.txt", "kept");
    bool changed_files = false;
    BackupTask task(path("src"), rtl::U8String(), Task::Interval{});
    RecordingListener window;
    window.on_send = [&](TaskEvent message, Task& t) {
        // Only once the folder is listed (the root and its three files
        // counted): a progress tick can deliver the root's totals before.
        if (changed_files || message != TaskEvent::totals || t.phase != Task::counting ||
            t.total_count < 4)
            return;
        changed_files = true;
        dir.write("src/grow.txt", "much longer now");
        std::filesystem::remove(path("src/gone.txt"));
        make_dir("src/gone.txt");
    };
    run_to_idle(task, repo, window);
    ASSERT_TRUE(changed_files);
    ASSERT_EQ(task.result, ok);
    const Node root = task.outcome().record.root;
    EXPECT_EQ(names_of(repo->read_listing(root.id)),
              (std::vector<std::string>{"grow.txt", "keep.txt"}));
    EXPECT_EQ(child(root, "grow.txt").id, content_id("much longer now"));
    const auto& omissions = task.summary().omissions;
    ASSERT_EQ(omissions.size(), 2u);
    EXPECT_EQ(omissions[0].path, path("src/gone.txt"));
    EXPECT_FALSE(omissions[0].stored);
    EXPECT_EQ(omissions[1].path, path("src/grow.txt"));
    EXPECT_TRUE(omissions[1].stored);

    const BackupRun next = backup(path("src"));
    ASSERT_EQ(next.result, ok);
    EXPECT_EQ(child(next.outcome.record.root, "gone.txt").type, kNodeDir);
}

// Nothing is left out silently: every entry that cannot be stored is named
// with its reason, and the rest of its folder is stored.
TEST_F(TaskBackup, EverythingLeftOutIsReportedByPathWithItsReason) {
    make_tree();
    ASSERT_EQ(mkfifo(path("src/pipe").c_str(), 0600), 0);
    dir.write("src/bad\nname", "x");
    // Components of 200 bytes: the chain passes the system's path limit.
    const std::string long_name(200, 'd');
    const DeepChain deep(path("src"), long_name, kPathLimit / long_name.size() + 2);
    const bool root_user = geteuid() == 0;  // root reads whatever its mode says
    if (!root_user) {
        dir.write("src/locked.txt", "secret");
        chmod(path("src/locked.txt").c_str(), 0);
        make_dir("src/closed");
        dir.write("src/closed/inside.txt", "x");
        chmod(path("src/closed").c_str(), 0);
    }

    BackupTask task(path("src"), rtl::U8String(), Task::Interval{});
    RecordingListener window;
    run_to_idle(task, repo, window);
    if (!root_user) chmod(path("src/closed").c_str(), 0700);
    ASSERT_EQ(task.result, ok);

    struct Expected {
        std::string path;
        const char* reason_part;
    };
    std::vector<Expected> expected = {
        {path("src/bad\nname"), "line feed"},
        {path("src/pipe"), "fifo"},
    };
    if (!root_user) {
        expected.push_back({path("src/closed"), "Permission denied"});
        expected.push_back({path("src/locked.txt"), "Permission denied"});
    }
    size_t deep_reports = 0;
    std::vector<Expected> found;
    for (const BackupTask::Omission& o : task.summary().omissions) {
        EXPECT_FALSE(o.stored) << o.path;
        if (o.reason.find("longer than the system allows") != std::string::npos) {
            EXPECT_GT(o.path.size(), kPathLimit - 1);
            ++deep_reports;
            continue;
        }
        const auto it = std::find_if(expected.begin(), expected.end(),
                                     [&](const Expected& e) { return e.path == o.path; });
        ASSERT_NE(it, expected.end()) << "unexpected: " << o.path << ": " << o.reason;
        EXPECT_NE(o.reason.find(it->reason_part), std::string::npos) << o.path << ": " << o.reason;
        expected.erase(it);
    }
    EXPECT_EQ(deep_reports, 1u);
    for (const Expected& e : expected) ADD_FAILURE() << "not reported: " << e.path;
    const Node root = task.outcome().record.root;
    EXPECT_EQ(names_of(repo->read_listing(root.id)),
              (std::vector<std::string>{"a.txt", long_name, "empty", "link", "sub"}));
}

// An entry the disk will not give (its lstat or its open failing, through the
// Env) is left out, named with the disk's reason; the rest is backed up.
TEST_F(TaskBackup, EntryTheDiskRefusesIsNamedAndTheRestIsBackedUp) {
    struct Case {
        const char* what;
        WatchingEnv::Call call;
        const char* faulted;  // under src/
        const char* reason_part;
    };
    const Case cases[] = {
        {"lstat of a listed file", WatchingEnv::Call::stat, "sub/b.txt", "cannot be examined"},
        {"open of a file", WatchingEnv::Call::open, "a.txt", "cannot be opened"},
    };
    make_tree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        repo = std::make_shared<CatalogueRepo>();
        WatchingEnv env;
        env.fail(c.call, "src/" + std::string(c.faulted), EIO);
        BackupTask task(path("src"), rtl::U8String(), Task::Interval{}, env);
        RecordingListener window;
        run_to_idle(task, repo, window);
        ASSERT_EQ(task.result, ok) << task.failure;
        ASSERT_EQ(task.summary().omissions.size(), 1u);
        const BackupTask::Omission& o = task.summary().omissions[0];
        EXPECT_EQ(o.path, path("src/" + std::string(c.faulted)));
        EXPECT_NE(o.reason.find(c.reason_part), std::string::npos) << o.reason;
        EXPECT_NE(o.reason.find(std::strerror(EIO)), std::string::npos) << o.reason;

        const Node root = task.outcome().record.root;
        const NodeList top = repo->read_listing(root.id);
        const NodeList sub = repo->read_listing(child(root, "sub").id);
        const bool a_left_out = std::string(c.faulted) == "a.txt";
        EXPECT_EQ(names_of(top), a_left_out
                                     ? (std::vector<std::string>{"empty", "link", "sub"})
                                     : (std::vector<std::string>{"a.txt", "empty", "link", "sub"}));
        EXPECT_EQ(names_of(sub),
                  a_left_out ? std::vector<std::string>{"b.txt"} : std::vector<std::string>{});
        EXPECT_EQ(task.summary().files, 1u);
    }
}

class TaskBackupStop : public TaskBackup, public ::testing::WithParamInterface<unsigned> {
  protected:
    WorkerCountScope workers{GetParam()};
};

// Inside one large file the progress advances block by block and a stop
// takes effect within the blocks already handed to the workers.
TEST_P(TaskBackupStop, StopAndProgressComeBlockByBlockWithinOneLargeFile) {
    const unsigned in_flight = GetParam() + 2;  // queued, running, and the one being read
    const size_t blocks = 2 + in_flight + 3;
    make_dir("src");
    dir.write("src/big.bin", test::random_string(blocks * kBlockSize, 3));
    auto hooked = std::make_shared<HookedRepo>();
    BackupTask task(path("src"), rtl::U8String(), Task::Interval{});
    const bool serial = GetParam() == 1;
    std::atomic<size_t> writes{0};
    std::vector<uint64_t> done_at_write;  // serial only: workers must not read the task's counts
    hooked->on_write = [&] {
        if (serial) done_at_write.push_back(task.done_bytes);
        if (++writes != 2) return;
        task.post_stop();
        EXPECT_TRUE(test::await_stopping(task));
    };
    RecordingListener window;
    run_to_idle(task, hooked, window);
    EXPECT_EQ(task.result, stopped);
    EXPECT_EQ(hooked->record_count(), 0u);
    EXPECT_LE(writes.load(), 2 + in_flight);
    if (serial) {
        EXPECT_EQ(done_at_write, (std::vector<uint64_t>{0, kBlockSize}));
    }
}

// A file cut short while it is read is stored as it is then, with a warning.
TEST_F(TaskBackup, FileThatShrinksWhileReadIsStoredAsItIsNowWithAWarning) {
    // The cut comes at the first write: only a serial reader has not read past it.
    const WorkerCountScope serial(1);
    make_dir("src");
    const std::string content = test::random_string(3 * kBlockSize, 4);
    const size_t cut = kBlockSize + kBlockSize / 2;
    dir.write("src/shrinks.bin", content);
    auto hooked = std::make_shared<HookedRepo>();
    int writes = 0;
    hooked->on_write = [&] {
        if (++writes == 1) {
            ASSERT_EQ(truncate(path("src/shrinks.bin").c_str(), cut), 0);
        }
    };
    BackupTask task(path("src"), rtl::U8String(), Task::Interval{});
    RecordingListener window;
    run_to_idle(task, hooked, window);
    ASSERT_EQ(task.result, ok);
    repo = hooked;
    EXPECT_EQ(child(task.outcome().record.root, "shrinks.bin").id,
              content_id(content.substr(0, cut)));
    ASSERT_EQ(task.summary().omissions.size(), 1u);
    EXPECT_EQ(task.summary().omissions[0].path, path("src/shrinks.bin"));
    EXPECT_TRUE(task.summary().omissions[0].stored);
}

// A file changed while its blocks are read (made to happen at a chosen
// read, whatever the number of workers) is stored as read with a warning
// naming it, under a time no later backup takes for unchanged; a file cut
// short is read once more. No such file fails the run, and the next backup
// reads each again and stores it as it is then.
TEST_P(TaskBackupStop, FilesChangedWhileReadAreWarnedAndReadAgainByTheNextBackup) {
    struct Case {
        const char* what;
        size_t size;
        uint64_t change_at;
        std::function<void(const std::string& file, const std::string& before)> change;
        bool stored_as_read;  // else as the file is after the change
    };
    const auto append = [](const std::string& file, const std::string&) {
        std::ofstream(file, std::ios::app) << "appended while read";
    };
    const auto rewrite_keeping_the_time = [](const std::string& file, const std::string& before) {
        struct stat st {};
        ASSERT_EQ(::stat(file.c_str(), &st), 0);
        std::string other = before;
        for (char& c : other) c = static_cast<char>(c ^ 0x5a);
        std::fstream(file, std::ios::in | std::ios::out | std::ios::binary) << other;
        const timespec times[2] = {st.st_atim, st.st_mtim};
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
    };
    const auto cut_in_block_one = [](const std::string& file, const std::string&) {
        ASSERT_EQ(truncate(file.c_str(), kBlockSize + kBlockSize / 2), 0);
    };
    const size_t large = 2 * kBlockSize + kBlockSize / 2;
    const std::vector<Case> cases = {
        {"a small file grows", 1000, 0, append, true},
        {"a large file grows", large, 0, append, true},
        {"same size rewritten, time kept", large, 0, rewrite_keeping_the_time, true},
        {"small rewritten, time kept", 1000, 0, rewrite_keeping_the_time, true},
        {"cut short in its second block", large, kBlockSize, cut_in_block_one, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir folder;
        const std::string file = folder.file("src/changing.bin");
        std::filesystem::create_directories(folder.file("src"));
        const std::string before = test::random_string(c.size, 11);
        folder.write("src/changing.bin", before);
        set_mtime(file, std::time(nullptr) - 3600);
        repo = std::make_shared<CatalogueRepo>();

        ChangingFiles files(file);
        files.change_at(c.change_at, [&] { c.change(file, before); });
        BackupTask task(folder.file("src"), rtl::U8String(), Task::Interval{}, files);
        RecordingListener window;
        run_to_idle(task, repo, window);
        ASSERT_EQ(task.result, ok);
        const std::string after = folder.read("src/changing.bin");
        ASSERT_NE(after, before);
        const Node stored = child(task.outcome().record.root, "changing.bin");
        if (c.stored_as_read) {
            EXPECT_EQ(repo->object_size(stored.id).first, before.size());
            EXPECT_GE(stored.mtime, std::time(nullptr) - 60) << "a time that cannot match";
        } else {
            EXPECT_EQ(stored.id, content_id(after));
        }
        ASSERT_EQ(task.summary().omissions.size(), 1u);
        EXPECT_EQ(task.summary().omissions[0].path, file) << task.summary().omissions[0].reason;
        EXPECT_TRUE(task.summary().omissions[0].stored);

        const BackupRun next = backup(folder.file("src"));
        ASSERT_EQ(next.result, ok);
        EXPECT_EQ(child(next.outcome.record.root, "changing.bin").id, content_id(after));
    }
}

TEST_P(TaskBackupStop, StopEndsTheRunWithStoppedAndAddsNoRecord) {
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

// The size a file's status gives is a hint: a file is read to its end.
// Files whose reported size is 0, too small or too large (as /proc, /sys
// and some FUSE files report) are stored whole, as read, without warning.
TEST_F(TaskBackup, FilesAreReadToTheirEndWhateverSizeTheyReport) {
    make_dir("src");
    const std::string content = "model name\t: a processor that reports no size\n";
    dir.write("src/pseudo", content);
    set_mtime(path("src/pseudo"), std::time(nullptr) - 3600);
    const off_t sizes[] = {0, 10, static_cast<off_t>(content.size() + 4096)};
    for (const off_t reported : sizes) {
        SCOPED_TRACE(reported);
        ChangingFiles files(path("src/pseudo"));
        files.reported_size = reported;
        BackupTask task(path("src"), rtl::U8String(), Task::Interval{}, files);
        RecordingListener window;
        run_to_idle(task, repo, window);
        ASSERT_EQ(task.result, ok);
        EXPECT_EQ(child(task.outcome().record.root, "pseudo").id, content_id(content));
        for (const auto& o : task.summary().omissions) ADD_FAILURE() << o.path << ": " << o.reason;
    }
    // The real thing: a /proc file the kernel gives as 0 bytes long.
    std::ifstream in("/proc/version", std::ios::binary);
    const std::string version(std::istreambuf_iterator<char>(in), {});
    ASSERT_FALSE(version.empty());
    const BackupRun proc = backup("/proc/version");
    ASSERT_EQ(proc.result, ok);
    EXPECT_EQ(proc.outcome.record.root.id, content_id(version));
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

INSTANTIATE_TEST_SUITE_P(Workers, TaskBackupStop, kWorkerCounts, workers_name);

TEST(TaskPathCursor, ComponentsThatWouldPassThePathLimitAreRefused) {
    std::string text;
    PathCursor cursor(text);
    ASSERT_TRUE(cursor.reset("/data"));
    ASSERT_TRUE(cursor.push("日志"));
    EXPECT_EQ(text, "/data/日志");
    EXPECT_EQ(cursor.native_length(), 12u);  // bytes, not characters
    const std::string fits(kPathLimit - 1 - 12 - 1, 'x');
    ASSERT_TRUE(cursor.push(fits));
    EXPECT_EQ(cursor.native_length(), kPathLimit - 1);
    cursor.pop();
    EXPECT_FALSE(cursor.push(fits + "x"));
    EXPECT_EQ(text, "/data/日志");
    cursor.pop();
    EXPECT_EQ(text, "/data");
    EXPECT_FALSE(cursor.reset(std::string(kPathLimit, 'a')));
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

namespace backup::test {
namespace {

// A stored backup goes to the followers its task was given (the agent's),
// and to no one from a task without them or after they were cleared.
TEST_F(TaskBackup, StoredBackupIsHandedToTheTasksOwnFollowersOnly) {
    make_tree();
    RecordingListener compressed;
    Task compress("compress", Task::Interval{}, [](JobContext&) { return Status(ok); });
    const auto followed = compress.subscribe(compressed);
    std::vector<Id> handed;
    BackupFollowers followers;
    followers.set(&compress, [&](const Id& id) { handed.push_back(id); });

    BackupTask followed_task(path("src"), rtl::U8String("first"), Task::Interval{});
    followed_task.followers = &followers;
    RecordingListener listener;
    run_to_idle(followed_task, repo, listener);
    ASSERT_EQ(followed_task.result, ok);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0], followed_task.outcome().record.id);
    EXPECT_TRUE(compressed.wait_for(Task::Idle));

    dir.write("src/new.txt", "new");
    const BackupRun alone = backup(path("src"));  // no followers given
    ASSERT_EQ(alone.result, ok);
    ASSERT_TRUE(alone.outcome.changed);
    followers.clear();
    followers.notify(alone.outcome.record.id);
    EXPECT_EQ(handed.size(), 1u);
    EXPECT_EQ(compressed.posted_states(), (std::vector<int32_t>{Task::Running, Task::Idle}));
}

}  // namespace
}  // namespace backup::test
