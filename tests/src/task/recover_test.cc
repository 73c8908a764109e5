#include <atomic>
#include <cstring>
#include <random>
#include <set>
#include <thread>

#include "tests/src/random_bytes.h"
#include "tests/src/scratch_mount.h"
#include "tests/src/task/task_fixture.h"
#include "tests/src/watching_env.h"
#include "tests/src/worker_counts.h"

namespace backup::test {
namespace {

bool exists(const std::string& p) {
    return std::filesystem::exists(std::filesystem::symlink_status(p));
}

class TaskRecover : public TaskFixture, public ::testing::WithParamInterface<unsigned> {
  protected:
    WorkerCountScope workers{GetParam()};
    static constexpr int64_t kFileTime = 1'500'000'000, kSubTime = 1'400'000'000;
    static constexpr int64_t kEmptyTime = 1'300'000'000, kRootTime = 1'200'000'000;

    // src/a.txt (read-only), src/sub/b.bin (two blocks and a bit), src/empty/.
    Node back_up_tree() {
        make_dir("src/sub");
        make_dir("src/empty");
        dir.write("src/a.txt", "alpha");
        big = test::random_string(kBlockSize + kBlockSize / 2 + 3, 7);
        dir.write("src/sub/b.bin", big);
        chmod(path("src/a.txt").c_str(), 0444);
        chmod(path("src/sub").c_str(), 0750);
        set_mtime(path("src/a.txt"), kFileTime);
        set_mtime(path("src/sub"), kSubTime);
        set_mtime(path("src/empty"), kEmptyTime);
        set_mtime(path("src"), kRootTime);
        const BackupRun run = backup(path("src"));
        EXPECT_EQ(run.result, ok);
        return run.outcome.record.root;
    }

    std::string big;
};

TEST_P(TaskRecover, TreeComesBackWithTimesAndModesBesideWhatWasThere) {
    const Node root = back_up_tree();
    make_dir("out");
    dir.write("out/unrelated.txt", "keep me");
    dir.write("out/a.txt", "a much longer earlier content");
    ASSERT_EQ(restore(root, path("out")), ok);

    EXPECT_EQ(dir.read("out/a.txt"), "alpha");  // cut to the stored length
    EXPECT_EQ(mode_of(path("out/a.txt")), 0444);
    EXPECT_EQ(mtime_of(path("out/a.txt")), kFileTime);
    EXPECT_EQ(dir.read("out/sub/b.bin"), big);
    EXPECT_EQ(mode_of(path("out/sub")), 0750);
    EXPECT_EQ(mtime_of(path("out/sub")), kSubTime);  // set after its entries
    EXPECT_TRUE(std::filesystem::is_directory(path("out/empty")));
    EXPECT_EQ(mtime_of(path("out/empty")), kEmptyTime);
    EXPECT_EQ(mtime_of(path("out")), kRootTime);
    EXPECT_EQ(dir.read("out/unrelated.txt"), "keep me");
    EXPECT_FALSE(exists(path(".out.stowbox-incomplete")));  // set for out/sub, gone at the end
}

TEST_P(TaskRecover, SingleFileOverALongerOneLeavesExactlyTheStoredBytes) {
    const Node root = back_up_tree();
    dir.write("one.bin", big + big);
    ASSERT_EQ(restore(child(child(root, "sub"), "b.bin"), path("one.bin")), ok);
    EXPECT_EQ(dir.read("one.bin"), big);
}

TEST_P(TaskRecover, StopWhileCountingWritesNothing) {
    const Node root = back_up_tree();
    RecoverTask task(path("out"), root);
    std::atomic<bool> armed{true};
    repo->on_read = [&] {
        if (!armed.exchange(false)) return;
        task.post_stop();
        EXPECT_TRUE(await_stopping(task));
    };
    RecordingListener listener;
    run_to_idle(task, repo, listener);
    repo->on_read = nullptr;
    EXPECT_FALSE(armed);
    EXPECT_EQ(task.result, stopped);
    EXPECT_FALSE(exists(path("out")));
    EXPECT_EQ(task.phase, Task::counting);
}

// A stop while a file is being written takes away what was written of it.
// In a folder the run created the file goes straight under its own name,
// while a mark beside the target says the restore is incomplete (what a
// crash would leave); where a file stood before, its content stays until
// the new one is whole.
TEST_P(TaskRecover, StopWhileAFileIsWrittenLeavesNoPartOfIt) {
    struct Case {
        const char* what;
        const char* earlier;  // b.bin's content before the run, or null
    };
    for (const Case& c : {Case{"into a new folder", nullptr},
                          Case{"over an earlier file", "the earlier b.bin"}}) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("src"));
        std::filesystem::remove_all(path("out"));
        repo = std::make_shared<CatalogueRepo>();
        const Node root = back_up_tree();
        if (c.earlier) {
            make_dir("out/sub");
            dir.write("out/sub/b.bin", c.earlier);
        }
        const std::string mark = path(".out.stowbox-incomplete");
        const auto written_names = [&] {
            std::vector<std::string> names;
            std::error_code ec;
            for (const auto& e : std::filesystem::directory_iterator(path("out/sub"), ec)) {
                const std::string name = e.path().filename().string();
                if (name.find("b.bin") != std::string::npos && (!c.earlier || name != "b.bin"))
                    names.push_back(name);
            }
            return names;
        };
        RecoverTask task(path("out"), root);
        std::atomic<bool> stopped_it{false}, marked{false};
        repo->on_read = [&] {
            if (written_names().empty() || stopped_it.exchange(true)) return;
            marked = exists(mark);
            task.post_stop();
            EXPECT_TRUE(await_stopping(task));
        };
        RecordingListener listener;
        run_to_idle(task, repo, listener);
        repo->on_read = nullptr;
        ASSERT_TRUE(stopped_it);
        EXPECT_EQ(task.result, stopped);
        EXPECT_TRUE(marked);  // a fresh folder (out/empty, out/sub) came before b.bin
        EXPECT_EQ(written_names(), std::vector<std::string>{});
        if (c.earlier) {
            EXPECT_EQ(dir.read("out/sub/b.bin"), c.earlier);
        } else {
            EXPECT_FALSE(exists(path("out/sub/b.bin")));
        }
        EXPECT_FALSE(exists(mark));
    }
}

// A write the target's disk refuses (faulted through the Env) fails the run
// with the path named; nothing partial stays under the entry's name, what
// stood there before is kept, the rest of the tree comes back, and the next
// restore, with the disk sound again, completes.
TEST_P(TaskRecover, RefusedWriteNamesThePathAndTheNextRestoreCompletes) {
    struct Case {
        const char* what;
        WatchingEnv::Call call;
        const char* path_part;  // of the faulted call, under out/
        int error;
        const char* unwritten;  // the entry listed, under out/
    };
    const Case cases[] = {
        // Over an earlier file: written beside it, then renamed over it.
        {"rename of a restored file", WatchingEnv::Call::rename, "out/sub/b.bin", EIO,
         "out/sub/b.bin"},
        {"folder's mkdirat", WatchingEnv::Call::mkdir, "out/sub", ENOSPC, "out/sub"},
    };
    const Node root = back_up_tree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("out"));
        make_dir("out");
        if (c.call == WatchingEnv::Call::rename) {
            make_dir("out/sub");
            dir.write("out/sub/b.bin", "the earlier b.bin");
        }
        WatchingEnv env;
        env.fail(c.call, c.path_part, c.error);
        RecoverTask faulted(path("out"), root, env);
        RecordingListener window;
        run_to_idle(faulted, repo, window);
        EXPECT_EQ(faulted.result, failed);
        const std::string unwritten = path(c.unwritten);
        EXPECT_NE(faulted.failure.find(unwritten), std::string::npos) << faulted.failure;
        EXPECT_NE(faulted.failure.find(std::strerror(c.error)), std::string::npos)
            << faulted.failure;
        ASSERT_EQ(faulted.not_restored().size(), 1u);
        EXPECT_EQ(faulted.not_restored()[0].path, unwritten);
        EXPECT_EQ(faulted.not_restored()[0].why.os_code(), c.error);
        if (c.call == WatchingEnv::Call::rename)
            EXPECT_EQ(dir.read("out/sub/b.bin"), "the earlier b.bin");
        else
            EXPECT_FALSE(exists(path("out/sub")));
        EXPECT_EQ(dir.read("out/a.txt"), "alpha");
        for (const auto& e : std::filesystem::recursive_directory_iterator(path("out")))
            EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary left: " << e.path();
        EXPECT_FALSE(exists(path(".out.stowbox-incomplete")));

        WatchingEnv sound;  // the disk mended
        RecoverTask next(path("out"), root, sound);
        run_to_idle(next, repo, window);
        EXPECT_EQ(next.result, ok) << next.failure;
        EXPECT_EQ(dir.read("out/sub/b.bin"), big);
        EXPECT_EQ(mtime_of(path("out/sub")), kSubTime);
    }
}

TEST_P(TaskRecover, FolderThatCannotBeCreatedIsListedAndTheRunGoesOn) {
    const Node root = back_up_tree();
    make_dir("out");
    dir.write("out/sub", "a file where the folder goes");
    chmod(path("out/sub").c_str(), 0600);
    RecoverTask task(path("out"), root);
    RecordingListener window;
    run_to_idle(task, repo, window);
    EXPECT_EQ(task.result, failed);
    ASSERT_EQ(task.not_restored().size(), 1u);
    EXPECT_EQ(task.not_restored()[0].path, path("out/sub"));
    EXPECT_EQ(dir.read("out/sub"), "a file where the folder goes");
    EXPECT_EQ(mode_of(path("out/sub")), 0600);  // the folder's mode is not put on it
    EXPECT_EQ(dir.read("out/a.txt"), "alpha");
}

// On a disk too small for it, a file is never left under its name half
// written: what stood there stays, no temporary remains, the file is
// listed as not restored, and the rest of the tree still comes back.
TEST_P(TaskRecover, FileThatDoesNotFitLeavesNothingAndTheEarlierFileStays) {
    if (const std::string why = ScratchMount::unavailable(); !why.empty()) GTEST_SKIP() << why;
    const Node root = back_up_tree();
    const ScratchMount disk = ScratchMount::small_tmpfs(path("disk"), 3 << 20);
    ASSERT_TRUE(disk.mounted()) << disk.why_not();
    make_dir("disk/out/sub");
    dir.write("disk/out/sub/b.bin", "the earlier b.bin");
    RecoverTask task(path("disk/out"), root);
    RecordingListener window;
    run_to_idle(task, repo, window);
    EXPECT_EQ(task.result, disk_full);
    // a.txt may be written while b.bin's temporary fills the disk.
    std::set<std::string> listed;
    for (const RecoverTask::NotRestored& n : task.not_restored()) {
        EXPECT_EQ(n.why.code(), disk_full) << n.path;
        listed.insert(n.path);
    }
    const std::string a = path("disk/out/a.txt"), b = path("disk/out/sub/b.bin");
    EXPECT_EQ(listed.count(b), 1u);
    EXPECT_EQ(listed.size(), 1 + listed.count(a));
    EXPECT_EQ(dir.read("disk/out/sub/b.bin"), "the earlier b.bin");
    if (listed.count(a) == 0) {
        EXPECT_EQ(dir.read("disk/out/a.txt"), "alpha");
    } else {
        EXPECT_FALSE(exists(a));
    }
    for (const auto& e : std::filesystem::recursive_directory_iterator(path("disk/out")))
        EXPECT_NE(e.path().filename().string()[0], '.') << "a temporary left: " << e.path();
    EXPECT_EQ(mtime_of(path("disk/out/sub")), kSubTime);
}

// Damage does not end a restore: the sound rest comes back, a file whose
// content fails its check is never left under its own name, and every damaged
// entry is listed; the run still fails with the repository's code.
TEST_P(TaskRecover, DamagedObjectsAreListedAndTheSoundRestIsRestored) {
    struct Case {
        const char* what;
        std::function<void(const Node&)> damage;
        StatusCode code;
        const char* kept_as;  // relative to the scratch folder, or empty
    };
    const Case cases[] = {
        {"missing leaf, found while counting",
         [this](const Node& root) { repo->objects.erase(child(child(root, "sub"), "b.bin").id); },
         not_found, ""},
        {"flipped byte in a leaf of a large file",
         [this](const Node& root) {
             Id second;
             int index = 0;
             repo->walk_blocks(child(child(root, "sub"), "b.bin").id, kUnknownSize,
                               [&](const Id& id, uint64_t) {
                                   if (index++ == 1) second = id;
                               });
             repo->objects[second][100] ^= 0x40;
         },
         failed, "out/sub/b.bin.damaged"},
        {"flipped byte in a folder listing",
         [this](const Node& root) { repo->objects[child(root, "sub").id][60] ^= 0x01; }, failed,
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(path("src"));
        std::filesystem::remove_all(path("out"));
        repo = std::make_shared<CatalogueRepo>();
        const Node root = back_up_tree();
        c.damage(root);
        RecoverTask task(path("out"), root);
        RecordingListener window;
        run_to_idle(task, repo, window);
        EXPECT_EQ(task.result, c.code);
        EXPECT_EQ(dir.read("out/a.txt"), "alpha");
        EXPECT_TRUE(std::filesystem::is_directory(path("out/empty")));
        EXPECT_FALSE(exists(path("out/sub/b.bin")));
        ASSERT_EQ(task.damaged().size(), 1u);
        const bool whole_folder = std::string(c.what).find("listing") != std::string::npos;
        EXPECT_EQ(task.damaged()[0].path, path(whole_folder ? "out/sub" : "out/sub/b.bin"));
        const std::string kept = *c.kept_as ? path(c.kept_as) : std::string();
        EXPECT_EQ(task.damaged()[0].kept_as, kept);
        if (!kept.empty()) {
            EXPECT_EQ(std::filesystem::file_size(kept), big.size());
        }
    }
}

// A link planted beneath the target is replaced, never written through: the
// file it points at keeps its content and its mode.
TEST_P(TaskRecover, LinksPlantedInTheTargetAreNeverFollowed) {
    const Node root = back_up_tree();
    dir.write("outside.txt", "secret");
    chmod(path("outside.txt").c_str(), 0600);
    make_dir("outside_dir");
    make_dir("out");
    std::filesystem::create_symlink(path("outside.txt"), path("out/a.txt"));
    std::filesystem::create_symlink(path("outside_dir"), path("out/sub"));
    ASSERT_EQ(restore(root, path("out")), ok);

    EXPECT_EQ(dir.read("outside.txt"), "secret");
    EXPECT_EQ(mode_of(path("outside.txt")), 0600);
    EXPECT_TRUE(std::filesystem::is_empty(path("outside_dir")));
    EXPECT_FALSE(std::filesystem::is_symlink(path("out/a.txt")));
    EXPECT_EQ(dir.read("out/a.txt"), "alpha");
    EXPECT_EQ(mode_of(path("out/a.txt")), 0444);
    EXPECT_EQ(dir.read("out/sub/b.bin"), big);
}

// Listings come from the repository, and through it from other machines: a
// stored name never leads outside the target folder.
TEST_P(TaskRecover, NamesThatAreNotOneComponentAreSkipped) {
    auto file_node = [&](const std::string& name) {
        Node n;
        n.type = kNodeFile, n.mode = 0644, n.mtime = kFileTime, n.name = name;
        n.id = repo->put_text("content of " + name);
        return n;
    };
    std::string listing;
    for (const char* name : {"../escaped", "..", "a/b", "ok.txt"})
        append_listing_line(listing, file_node(name));
    Node root;
    root.type = kNodeDir, root.mode = 0755, root.mtime = kRootTime, root.name = "out";
    root.id = repo->put_text(listing);

    make_dir("t");
    ASSERT_EQ(restore(root, path("t/out")), ok);
    EXPECT_EQ(dir.read("t/out/ok.txt"), "content of ok.txt");
    EXPECT_FALSE(exists(path("t/escaped")));
    EXPECT_FALSE(exists(path("t/out/a")));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("t/out")), {}), 1);
}

// In a folder the run created, small files are created by the workers
// under their own names: a second entry of the same name (a listing no
// backup writes) replaces the first whole, as in a folder that was there.
TEST_P(TaskRecover, SecondEntryOfOneNameInANewFolderReplacesTheFirstWhole) {
    std::string listing;
    for (const char* content : {"the first dup", "the second dup"}) {
        Node n;
        n.type = kNodeFile, n.mode = 0644, n.mtime = kFileTime, n.name = "dup";
        n.id = repo->put_text(content);
        append_listing_line(listing, n);
    }
    Node root;
    root.type = kNodeDir, root.mode = 0755, root.mtime = kRootTime, root.name = "out";
    root.id = repo->put_text(listing);

    RecoverTask task(path("out"), root);
    RecordingListener window;
    run_to_idle(task, repo, window);
    EXPECT_EQ(task.result, ok);
    EXPECT_EQ(dir.read("out/dup"), "the second dup");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(path("out")), {}), 1);
    EXPECT_EQ(task.done_count, task.total_count);
}

// Many small files are written at once: the one whose leaf is damaged is set
// aside and listed once, every other one comes back with its time, and the
// folder keeps its stored time although the damaged copy was renamed in it.
TEST_P(TaskRecover, ManySmallFilesRestoreBesideADamagedOne) {
    constexpr int kFiles = 64, kDamaged = 17;
    make_dir("src/many");
    auto name_of = [](int i) { return "f" + std::to_string(i); };
    for (int i = 0; i < kFiles; ++i) {
        dir.write("src/many/" + name_of(i), "content of file " + std::to_string(i));
        set_mtime(path("src/many/" + name_of(i)), kFileTime + i);
    }
    set_mtime(path("src/many"), kSubTime);
    const BackupRun run = backup(path("src"));
    ASSERT_EQ(run.result, ok);
    const Node many = child(run.outcome.record.root, "many");
    repo->objects[child(many, name_of(kDamaged)).id][60] ^= 0x01;

    RecoverTask task(path("out"), many);
    RecordingListener window;
    run_to_idle(task, repo, window);
    EXPECT_EQ(task.result, failed);
    ASSERT_EQ(task.damaged().size(), 1u);
    EXPECT_EQ(task.damaged()[0].path, path("out/" + name_of(kDamaged)));
    EXPECT_EQ(task.damaged()[0].kept_as, path("out/" + name_of(kDamaged) + ".damaged"));
    for (int i = 0; i < kFiles; ++i) {
        if (i == kDamaged) continue;
        SCOPED_TRACE(name_of(i));
        EXPECT_EQ(dir.read("out/" + name_of(i)), "content of file " + std::to_string(i));
        EXPECT_EQ(mtime_of(path("out/" + name_of(i))), kFileTime + i);
    }
    EXPECT_FALSE(exists(path("out/" + name_of(kDamaged))));
    EXPECT_EQ(mtime_of(path("out")), kSubTime);
    EXPECT_EQ(task.done_count, task.total_count);
}

INSTANTIATE_TEST_SUITE_P(Workers, TaskRecover, kWorkerCounts, workers_name);

}  // namespace
}  // namespace backup::test
