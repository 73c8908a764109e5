// The mount's parts without the kernel: where a file's bytes lie, the two
// caches, the repository session that lets go, and the tree over a
// repository held in memory.
#include <errno.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <thread>

#include "src/content/repo.h"
#include "src/mount/block_cache.h"
#include "src/mount/content_blocks.h"
#include "src/mount/mount_names.h"
#include "src/mount/mounted_tree.h"
#include "src/mount/repo_session.h"
#include "tests/src/mem_repo.h"

namespace backup {
namespace {

// Writes n + 1 into the id's first eight bytes, so distinct numbers give distinct ids.
Id numbered(uint64_t n) {
    Id id;
    coding::put_u64(id.data(), n + 1);
    return id;
}

// ContentBlocks maps an offset within a content to the block that holds it, reading index payloads
// on demand through the callback; the map below plays the repository.
TEST(ContentBlocks, FindsEveryBlockThroughOneOrTwoIndexLevels) {
    // Index payloads made up: block i of span s is numbered s * 1000000 + i.
    std::map<Id, std::vector<uint8_t>> indexes;
    // Every index read, as id and requested length, in order.
    std::vector<std::pair<Id, uint64_t>> reads;
    // Builds an index payload: the 32-byte ids of the given number of blocks, back to back.
    auto span_index = [&](uint64_t span, uint64_t blocks) {
        std::vector<uint8_t> ids;
        for (uint64_t i = 0; i < blocks; ++i) {
            const Id id = numbered(span * 1000000 + i);
            ids.insert(ids.end(), id.data(), id.data() + 32);
        }
        return ids;
    };
    const Id small = numbered(900), one_level = numbered(901), two_levels = numbered(902),
             short_tail = numbered(903);
    // One level: three blocks listed directly, 3 × 32 = 96 bytes of payload.
    indexes[one_level] = span_index(0, 3);
    const Id span0 = numbered(800), span1 = numbered(801);
    // Two levels: a full first span of kIdsPerIndex blocks and a second span of two blocks, with
    // two_levels listing the two span indexes.
    indexes[span0] = span_index(0, kIdsPerIndex);
    indexes[span1] = span_index(1, 2);
    indexes[two_levels].insert(indexes[two_levels].end(), span0.data(), span0.data() + 32);
    indexes[two_levels].insert(indexes[two_levels].end(), span1.data(), span1.data() + 32);
    const Id tail_block = numbered(802);
    // Same top index as two_levels, but its second entry names a single block directly instead of
    // a span index.
    indexes[short_tail] = indexes[two_levels];
    std::copy(tail_block.data(), tail_block.data() + 32, indexes[short_tail].begin() + 32);
    // Fails the test unless the length asked for equals the payload's size, so ContentBlocks must
    // work out each index's length from the content size alone.
    const ContentBlocks::ReadIndex read = [&](const Id& id, uint64_t length) {
        reads.emplace_back(id, length);
        EXPECT_EQ(indexes.at(id).size(), length);
        return indexes.at(id);
    };

    struct Case {
        const char* what;
        Id content;
        uint64_t size, offset;
        Id block;
        uint64_t block_offset, block_length;
    };
    const uint64_t B = kBlockSize;
    // Example: a one-level content of 2B + 7 bytes ends in a 7-byte third block starting at 2B, so
    // offset 2B + 6 lands in numbered(2); offset kSpan + B is block 1 of span 1,
    // numbered(1000001), with 5 bytes left.
    const Case cases[] = {
        {"a leaf is its own block", small, 1000, 999, small, 0, 1000},
        {"first block", one_level, 2 * B + 7, 0, numbered(0), 0, B},
        {"last byte of a block", one_level, 2 * B + 7, 2 * B - 1, numbered(1), B, B},
        {"short last block", one_level, 2 * B + 7, 2 * B + 6, numbered(2), 2 * B, 7},
        {"last block of the first span", two_levels, kSpan + B + 5, kSpan - 1,
         numbered(kIdsPerIndex - 1), kSpan - B, B},
        {"second span", two_levels, kSpan + B + 5, kSpan + B, numbered(1000001), kSpan + B, 5},
        {"a last span of one block is that block", short_tail, kSpan + 9, kSpan + 3, tail_block,
         kSpan, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ContentBlocks blocks(c.content, c.size);
        const ContentBlocks::Block b = blocks.at(c.offset, read);
        EXPECT_EQ(b.id, c.block);
        EXPECT_EQ(b.offset, c.block_offset);
        EXPECT_EQ(b.length, c.block_length);
    }

    // Each index is read once while its span is in use.
    reads.clear();
    // Offsets 0 and B lie in span 0 and the rest in span 1, so the top index, span0 and span1 are
    // read once each; kSpan + 2 after kSpan + B reuses span1's index.
    ContentBlocks blocks(two_levels, kSpan + B + 5);
    for (const uint64_t at : {uint64_t{0}, B, kSpan + 1, kSpan + B, kSpan + 2}) blocks.at(at, read);
    ASSERT_EQ(reads.size(), 3u);
    EXPECT_EQ(reads[0].first, two_levels);
    EXPECT_EQ(reads[1].first, span0);
    EXPECT_EQ(reads[2].first, span1);
}

// A shared, immutable buffer of n bytes, the form in which the cache stores blocks.
BlockCache::Bytes bytes_of(size_t n, uint8_t fill = 0) {
    return std::make_shared<const std::vector<uint8_t>>(n, fill);
}

TEST(BlockCache, KeepsTheRecentlyUsedWithinItsBudget) {
    // A 300-byte budget holds three 100-byte blocks.
    BlockCache cache(300);
    int loads = 0;
    auto get = [&](uint64_t n) {
        return cache.get(numbered(n), [&] {
            ++loads;
            return bytes_of(100);
        });
    };
    get(1), get(2), get(3);
    get(1);  // now the most recent
    get(4);  // pushes out 2, the least recent
    // After 1, 2, 3 and then 1 again, asking for 4 evicts 2: 3 × 100 bytes are held and four loads
    // ran (1, 2, 3, 4).
    EXPECT_EQ(cache.held(), 300u);
    EXPECT_EQ(loads, 4);
    get(1), get(3), get(4);
    // Blocks 1, 3 and 4 are all held, so no loader runs.
    EXPECT_EQ(loads, 4);
    get(2);
    // Block 2 was evicted, so it is loaded again.
    EXPECT_EQ(loads, 5);
}

TEST(BlockCache, ABlockAskedForAtOnceIsLoadedOnceAndAFailureIsNotKept) {
    // Eight threads ask for the same id while the loader is blocked on the promise; the others
    // must share that one load rather than start their own.
    BlockCache cache(1 << 20);
    std::atomic<int> loads{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::vector<std::future<BlockCache::Bytes>> readers;
    for (int i = 0; i < 8; ++i)
        readers.push_back(std::async(std::launch::async, [&] {
            return cache.get(numbered(7), [&] {
                ++loads;
                released.wait();
                return bytes_of(64, 7);
            });
        }));
    // Released only after all eight tasks have been launched.
    release.set_value();
    for (auto& r : readers) EXPECT_EQ(r.get()->at(63), 7);
    // One load served eight callers, and each got the same 64 bytes of value 7.
    EXPECT_EQ(loads, 1);

    // The loader throws: the exception reaches the caller and nothing is cached, so the next get
    // for that id runs its loader again.
    auto failing = [&] {
        return cache.get(numbered(8),
                         []() -> BlockCache::Bytes { throw Exception(failed, 0, "test", 1); });
    };
    EXPECT_THROW(failing(), Exception);
    EXPECT_EQ(cache.get(numbered(8), [] { return bytes_of(1, 8); })->at(0), 8) << "tried again";
}

TEST(MountNames, AreOnePathComponentEach) {
    BackupInfo v;
    // Spaces become underscores and colons become dots; substr(20) skips that 19-character time
    // part and the underscore after it.
    v.time = rtl::U8String("2026-12-17 10:30:00");
    v.id = Id{};
    EXPECT_EQ(version_folder_name(v), "2026-12-17_10.30.00_000000000000");
    v.id.bytes[0] = 0x3f;
    EXPECT_EQ(version_folder_name(v).substr(20), "3f0000000000");
    // Machine names are escaped into one path component: '/' as %2F, '%' as %25, an empty name as
    // "%", and ".." with a leading "%".
    const std::pair<const char*, const char*> machines[] = {
        {"629111619", "629111619"}, {"a/b", "a%2Fb"}, {"50%", "50%25"}, {"", "%"}, {"..", "%.."}};
    for (const auto& [machine, folder] : machines) EXPECT_EQ(machine_folder_name(machine), folder);
    // Rejected as a single entry name: empty, ".", "..", and anything containing a slash or a NUL
    // byte; "..." is accepted.
    for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_FALSE(presentable_name(bad)) << bad;
    EXPECT_FALSE(presentable_name(std::string_view("a\0b", 3)));
    EXPECT_TRUE(presentable_name("..."));
}

// A repository session over a repository made on demand, whose end is seen.
struct CountedOpens {
    // The memory repository is shared, so it outlives each handle that open returns; opens counts
    // the calls to open.
    std::shared_ptr<test::MemRepo> repo = std::make_shared<test::MemRepo>();
    int opens = 0;
    // Set by the test so that others_waiting reports another process asking for the folder.
    std::atomic<bool> waiting{false};
    // Fulfilled when the first open's handle is released; the check on opens keeps it from being
    // set a second time.
    std::promise<void> closed;
    SessionFolder folder() {
        SessionFolder f;
        f.open = [this] {
            ++opens;
            // Shares the repository; its end is the last holder letting go.
            auto held = repo;
            // The deleter drops this handle's share and, while only one open has happened, signals
            // closed.
            return RepoPtr(held.get(), [this, held](Repository*) mutable {
                held.reset();
                if (opens == 1) closed.set_value();
            });
        };
        // The session asks this with the open repository; here it only reports the flag.
        f.others_waiting = [this](Repository&) { return waiting.load(); };
        f.still_waiting = [] { return false; };
        return f;
    }
};

// The first session lingers for an hour, so only the waiting flag can make it let go; the second
// lingers 0 ms, so it lets go as soon as no lease is held.
TEST(RepoSession, LetsGoWhenIdleAndGivesWayToAnotherProcess) {
    {
        CountedOpens counted;
        RepoSession session(counted.folder(), std::chrono::hours(1));
        {
            // Overlapping leases, then a later one, all use the single open repository.
            auto a = session.lease();
            auto b = session.lease();
        }
        { auto c = session.lease(); }
        EXPECT_EQ(session.opens(), 1u) << "one open for a run of requests";
        counted.waiting = true;              // another process asks for the folder
        counted.closed.get_future().wait();  // let go although the linger is long
        counted.waiting = false;
        { auto d = session.lease(); }
        // The lease taken after the release opened the repository a second time.
        EXPECT_EQ(session.opens(), 2u);
    }
    CountedOpens counted;
    RepoSession session(counted.folder(), std::chrono::milliseconds(0));
    { auto a = session.lease(); }
    // Returns only once the deleter has run, that is, once the session closed the repository after
    // its last lease ended.
    counted.closed.get_future().wait();  // idle: nothing held
}

// A repository in memory with stored trees, mounted without the kernel.
class MountedTreeTest : public ::testing::Test {
  protected:
    // The tests drive time through `now` instead of sleeping; the tree sees it through
    // settings.now.
    std::shared_ptr<test::MemRepo> repo = std::make_shared<test::MemRepo>();
    std::vector<std::string> logged;
    std::mutex log_mutex;
    std::chrono::steady_clock::time_point now{};
    // Passed to the session through held_elsewhere to report that another process holds the
    // folder.
    std::atomic<bool> held_elsewhere{false};
    std::mutex open_mutex;
    std::condition_variable open_changed;
    // The number of repository handles now open, guarded by open_mutex and signalled through
    // open_changed.
    int open_now = 0;
    // The session lets go on its own thread once idle (no linger here).
    void wait_until_let_go() {
        std::unique_lock lock(open_mutex);
        open_changed.wait(lock, [this] { return open_now == 0; });
    }
    std::unique_ptr<RepoSession> session;
    std::unique_ptr<MountedTree> tree;

    void SetUp() override {
        SessionFolder folder;
        folder.open = [this] {
            std::lock_guard lock(open_mutex);
            ++open_now;
            // The deleter captures a copy of repo, so the memory repository lives as long as any
            // handle does.
            return RepoPtr(repo.get(), [this, held = repo](Repository*) {
                std::lock_guard lock(open_mutex);
                --open_now;
                open_changed.notify_all();
            });
        };
        folder.others_waiting = [](Repository&) { return false; };
        folder.still_waiting = [] { return false; };
        folder.held_elsewhere = [this] { return held_elsewhere.load(); };
        // Zero linger: the repository is released as soon as no request uses it.
        session = std::make_unique<RepoSession>(folder, std::chrono::milliseconds(0));
        MountSettings settings;
        // A level of the tree is read again only once two seconds of `now` have passed.
        settings.refresh = std::chrono::seconds(2);
        settings.now = [this] { return now; };
        settings.log = [this](const std::string& line) {
            std::lock_guard lock(log_mutex);
            logged.push_back(line);
        };
        tree = std::make_unique<MountedTree>(*session, settings);
    }

    // A file node whose content is stored in the memory repository; the fixed mtime lets stat
    // results be checked.
    Node file(const std::string& name, const std::string& content, int32_t mode = 0644) {
        Node n;
        n.type = kNodeFile;
        n.mode = mode;
        n.mtime = 1700000000;
        n.name = rtl::U8String(name);
        n.id = repo->put_text(content);
        return n;
    }
    // A folder node whose content is the text listing of its entries.
    Node folder(const std::string& name, const std::vector<Node>& entries) {
        std::string listing;
        for (const Node& e : entries) append_listing_line(listing, e);
        Node n;
        n.type = kNodeDir;
        n.mode = 0755;
        n.mtime = 1700000001;
        n.name = rtl::U8String(name);
        n.id = repo->put_text(listing);
        return n;
    }
    // Stores a backup under the given device and source path and returns the folder name the mount
    // should give that version.
    std::string add_backup(const std::string& path, const std::string& time, const Node& root,
                           const std::string& device = "100000001") {
        BackupInfo info(kFieldAll);
        info.device = rtl::U8String(device);
        info.path = rtl::U8String(path);
        info.time = rtl::U8String(time);
        info.root = root;
        EXPECT_EQ(repo->add_backup(info), ok);
        // The id is computed from the stored fields, so the returned name matches the one the
        // mount derives.
        info.id = backup_id(info);
        return version_folder_name(info);
    }
    // Lists a path and returns the entry names in the tree's order; a failing list is recorded
    // along with the path.
    std::vector<std::string> names(const std::string& path) {
        MountedTree::Entries entries;
        EXPECT_EQ(tree->list(path, entries), 0) << path;
        std::vector<std::string> out;
        for (const auto& e : entries) out.push_back(e.first);
        return out;
    }
    // Opens the file and reads up to 1 MiB from offset 0; on failure it returns "" and, when
    // asked, stores the negative errno from open or read.
    std::string read(const std::string& path, int* error = nullptr) {
        std::unique_ptr<MountedTree::OpenFile> open;
        if (const int e = tree->open(path, open); e != 0) return error ? (*error = e, "") : "";
        std::string out(1 << 20, '\0');
        const long n = tree->read(*open, out.data(), out.size(), 0);
        if (n < 0 && error) *error = static_cast<int>(n);
        out.resize(n < 0 ? 0 : static_cast<size_t>(n));
        return out;
    }
};

// Six backups: two of /home/ann, one of a folder below it, a single file, and both /srv and
// /srv/latest.
TEST_F(MountedTreeTest, SourcePathsNestAndEachSourceHasItsVersionsAndLatest) {
    const std::string older =
        add_backup("/home/ann", "2026-12-16 09:00:00", folder("ann", {file("a", "1")}));
    const std::string newer =
        add_backup("/home/ann", "2026-12-17 09:00:00", folder("ann", {file("a", "2")}));
    const std::string docs =
        add_backup("/home/ann/docs", "2026-12-17 10:00:00", folder("docs", {}));
    const std::string single =
        add_backup("/etc/hosts", "2026-12-17 11:00:00", file("hosts", "127.0.0.1"));
    add_backup("/srv/latest", "2026-12-17 12:00:00", folder("latest", {}));
    const std::string srv = add_backup("/srv", "2026-12-17 12:00:00", folder("srv", {}));

    EXPECT_EQ(names("/"), std::vector<std::string>{"100000001"});
    // A level holding both a nested source and versions lists the child folder first, then the
    // versions oldest first, then latest.
    EXPECT_EQ(names("/100000001/home/ann"),
              (std::vector<std::string>{"docs", older, newer, "latest"}));
    std::string target;
    ASSERT_EQ(tree->read_link("/100000001/home/ann/latest", target), 0);
    EXPECT_EQ(target, newer);
    EXPECT_EQ(read("/100000001/home/ann/" + older + "/a"), "1");
    EXPECT_EQ(names("/100000001/home/ann/docs"), (std::vector<std::string>{docs, "latest"}));
    // A file backed up on its own sits in its version's folder under its name.
    EXPECT_EQ(names("/100000001/etc/hosts/" + single), std::vector<std::string>{"hosts"});
    EXPECT_EQ(read("/100000001/etc/hosts/" + single + "/hosts"), "127.0.0.1");
    // The path to /srv/latest's backups hides /srv's link of that name.
    EXPECT_EQ(names("/100000001/srv"), (std::vector<std::string>{"latest", srv}));

    struct stat st {};
    ASSERT_EQ(tree->stat("/100000001/home/ann/" + newer + "/a", st), 0);
    EXPECT_EQ(st.st_mode, S_IFREG | 0644);
    EXPECT_EQ(st.st_size, 1);
    EXPECT_EQ(st.st_mtime, 1700000000);
    // A missing name gives -ENOENT; a path continuing below a file gives -ENOTDIR.
    EXPECT_EQ(tree->stat("/100000001/home/ann/nothing", st), -ENOENT);
    EXPECT_EQ(tree->stat("/100000001/home/ann/" + newer + "/a/below", st), -ENOTDIR);
}

TEST_F(MountedTreeTest, ADamagedObjectFailsOnlyItsFileAndIsNamed) {
    const Node bad = file("bad", "the content that will be damaged");
    const std::string v =
        add_backup("/d", "2026-12-17 09:00:00",
                   folder("d", {bad, file("good", "fine"), file("a/b", "no name")}));
    // Flips one bit of byte 60 of the stored object.
    repo->objects.at(bad.id)[60] ^= 1;
    int error = 0;
    EXPECT_EQ(read("/100000001/d/" + v + "/bad", &error), "");
    EXPECT_EQ(error, -EIO);
    EXPECT_EQ(read("/100000001/d/" + v + "/good"), "fine");
    // "a/b" cannot be a single path component, so it is left out of the listing.
    EXPECT_EQ(names("/100000001/d/" + v), (std::vector<std::string>{"bad", "good"}));
    std::lock_guard lock(log_mutex);
    bool named = false, left_out = false;
    // Searches the log for a line that names the damaged file's path and says damaged, and for a
    // line that mentions the omitted name.
    for (const std::string& line : logged) {
        named |= line.find("/d/" + v + "/bad") != std::string::npos &&
                 line.find("damaged") != std::string::npos;
        left_out |= line.find("a/b") != std::string::npos;
    }
    EXPECT_TRUE(named);
    EXPECT_TRUE(left_out) << "a stored name with a slash is left out and said";
}

TEST_F(MountedTreeTest, ANewBackupShowsOnceTheLevelsAreReadAgain) {
    const std::string first = add_backup("/d", "2026-12-17 09:00:00", folder("d", {}));
    EXPECT_EQ(names("/100000001/d"), (std::vector<std::string>{first, "latest"}));
    const std::string second = add_backup("/d", "2026-12-17 10:00:00", folder("d", {}));
    // One second is under the two-second refresh, so the cached listing still shows one version
    // and latest.
    now += std::chrono::seconds(1);
    EXPECT_EQ(names("/100000001/d").size(), 2u) << "read again only after the refresh time";
    now += std::chrono::seconds(1);
    // At two seconds the level is read again and the second version appears.
    EXPECT_EQ(names("/100000001/d"), (std::vector<std::string>{first, second, "latest"}));

    // While a backup holds the folder, the levels read last serve without waiting for it.
    wait_until_let_go();
    // Set only after the session has released the repository, so the next listing would have to
    // reopen it and instead finds the folder held.
    held_elsewhere = true;
    const std::string third = add_backup("/d", "2026-12-17 11:00:00", folder("d", {}));
    // Five seconds is past the refresh, yet with the folder held elsewhere the earlier listing of
    // three entries is served.
    now += std::chrono::seconds(5);
    EXPECT_EQ(names("/100000001/d").size(), 3u);
    // Once the folder is free, the level is read again and shows the third version.
    held_elsewhere = false;
    EXPECT_EQ(names("/100000001/d"), (std::vector<std::string>{first, second, third, "latest"}));
}

}  // namespace
}  // namespace backup
