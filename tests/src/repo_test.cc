/*
 * Checks a content-addressed repository held in memory: a file is cut into blocks of up to 4 MiB,
 * each block is stored under its SHA-256, and a larger content gets an index object listing the
 * blocks' 32-byte ids under the hash of every byte. RepoTest stores and restores through files in
 * a temporary directory, and reads headers and walks straight from the in-memory object map.
 * TreeTest builds directory trees from listing lines and checks walks, look-ups and path searches
 * across backups. Further tests cover refused writes, damage, compression paced across workers,
 * the shared and exclusive locks, and the batched store calls.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>

#include "src/base/coding.h"
#include "src/content/job_queue.h"
#include "src/crypto/sha.h"
#include "tests/src/blocked_thread.h"
#include "tests/src/mem_repo.h"
#include "tests/src/random_bytes.h"
#include "tests/src/status_expect.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

// 1 << 20 is computed as int and fits; since MiB is uint64_t, products such as 12 * MiB are then
// computed in 64 bits.
constexpr uint64_t MiB = 1 << 20;

class RepoTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    test::MemRepo repo;

    // Writes the content to a file, maps it and stores it; a failed open is reported through
    // EXPECT, and the store call still runs.
    Id store(const std::string& name, const std::string& content) {
        dir.write(name, content);
        MappedFile f;
        EXPECT_EQ(f.open(dir.wide(name), false), ok);
        Id id;
        repo.store_file(f, content.size(), id);
        return id;
    }
    // Restores into one file named restored and closes the mapping before the file is read back.
    std::string restore(const Id& id, uint64_t size) {
        MappedFile f;
        EXPECT_EQ(f.open(dir.wide("restored"), true), ok);
        repo.restore_to_file(f, size, id);
        f.close();
        return dir.read("restored");
    }
    // Parses the header at the start of the stored envelope; at() throws when the id was never
    // stored.
    ObjectHeader header(const Id& id) { return ObjectHeader::parse(repo.objects.at(id).data()); }
    // Collects every id and size the walk reports, in visit order.
    std::vector<std::pair<Id, uint64_t>> walk(const Id& id, uint64_t size = kUnknownSize) {
        std::vector<std::pair<Id, uint64_t>> seen;
        repo.walk_blocks(id, size, [&](const Id& b, uint64_t s) { seen.emplace_back(b, s); });
        return seen;
    }
};

TEST_F(RepoTest, ContentsAroundTheBlockSize) {
    struct Case {
        uint64_t size;
        size_t objects;    // leaves plus index
        uint64_t payload;  // of the top object
    };
    const Case cases[] = {
        {0, 1, 0}, {100, 1, 100}, {4 * MiB, 1, 4 * MiB}, {4 * MiB + 1, 3, 64}, {12 * MiB, 4, 96}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        repo.objects.clear();
        // Seeding with the size gives each case its own bytes.
        const std::string content = test::random_string(c.size, static_cast<unsigned>(c.size));
        const Id id = store("f", content);
        EXPECT_EQ(id, sha256(content)) << "the content id is the hash of every byte";
        EXPECT_EQ(repo.objects.size(), c.objects);
        EXPECT_EQ(header(id).size, c.size);
        // The envelope is 48 bytes plus the payload rounded up to 16: a 100-byte leaf gives 48 +
        // 112 = 160, and the 64-byte index gives 112.
        EXPECT_EQ(repo.object_size(id).second, 48 + ((c.payload + 15) / 16) * 16);
        EXPECT_EQ(restore(id, c.size), content);
    }
}

TEST_F(RepoTest, StoringAgainWritesNothingAndSharedBlocksAreReused) {
    const std::string a = test::random_string(6 * MiB, 1);
    store("a", a);
    // writes counts the store's writes; storing identical content again must leave it unchanged.
    const int writes = repo.writes;
    store("a", a);
    EXPECT_EQ(repo.writes, writes);

    // b shares a's first 4 MiB block; its only new objects are a 1000-byte leaf and its index,
    // hence two writes.
    std::string b = a.substr(0, 4 * MiB) + test::random_string(1000, 2);
    store("b", b);
    EXPECT_EQ(repo.writes, writes + 2) << "the shared first block is not written again";
}

TEST_F(RepoTest, WalkVisitsBlocksThenTheIndex) {
    const std::string content = test::random_string(10 * MiB, 3);
    const Id id = store("f", content);
    // 10 MiB splits into blocks of 4, 4 and 2 MiB; the walk reports each block's hash and size,
    // then the index with the whole size.
    const auto seen = walk(id);
    ASSERT_EQ(seen.size(), 4u);
    const uint64_t sizes[] = {4 * MiB, 4 * MiB, 2 * MiB, 10 * MiB};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(seen[i].first, sha256(content.substr(i * 4 * MiB, sizes[i])));
        EXPECT_EQ(seen[i].second, sizes[i]);
    }
    EXPECT_EQ(seen[3], std::make_pair(id, 10 * MiB));
}

TEST_F(RepoTest, WalkOverSpansBeyond512GiB) {
    // Index objects written directly: such contents cannot be hashed in a test.
    auto fake = [](uint64_t i) { return sha256("block " + std::to_string(i)); };
    auto ids_of = [](std::initializer_list<Id> ids) {
        std::string out;
        // Concatenates raw 32-byte ids, which is the index payload layout these tests use.
        for (const Id& id : ids) out.append(reinterpret_cast<const char*>(id.data()), 32);
        return out;
    };
    auto put = [&](const std::string& payload, uint64_t size, const Id& id) {
        // Stores the payload under the id given, with size as the content size it describes; the
        // id is not checked against the content here, as the restore test below relies on.
        repo.put_object(reinterpret_cast<const uint8_t*>(payload.data()), payload.size(), size, id);
    };
    std::string full_span;
    for (uint64_t i = 0; i < kIdsPerIndex; ++i) full_span += ids_of({fake(i)});
    const Id span1 = sha256("span1"), span2 = sha256("span2"), leaf = sha256("leaf");
    // span1 is a full index of kIdsPerIndex leaf ids covering kSpan bytes.
    put(full_span, kSpan, span1);
    // span2 lists two leaves for 6 MiB, which the walk is expected to size as 4 MiB and then 2
    // MiB.
    put(ids_of({fake(7), fake(8)}), 6 * MiB, span2);

    struct Case {
        const char* what;
        Id last;
        uint64_t last_size;
        std::vector<std::pair<Id, uint64_t>> tail;  // after the first span
    };
    const Case cases[] = {
        {"final span over 4 MiB has its own index",
         span2,
         6 * MiB,
         {{fake(7), 4 * MiB}, {fake(8), 2 * MiB}, {span2, 6 * MiB}}},
        {"final span within one block is a leaf", leaf, 1000, {{leaf, 1000}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The top describes one full span followed by the final part.
        const uint64_t size = kSpan + c.last_size;
        const Id top = sha256(std::string("top ") + c.what);
        put(ids_of({span1, c.last}), size, top);
        const auto seen = walk(top);
        // Every leaf of span1, then span1, then the tail, then the top; with a single leaf as the
        // final span that makes kIdsPerIndex + 3 entries.
        ASSERT_EQ(seen.size(), kIdsPerIndex + 1 + c.tail.size() + 1);
        // Sampling every 4099th leaf keeps the check short; each sampled leaf must report
        // kBlockSize.
        for (uint64_t i = 0; i < kIdsPerIndex; i += 4099)
            ASSERT_EQ(seen[i], std::make_pair(fake(i), kBlockSize));
        EXPECT_EQ(seen[kIdsPerIndex], std::make_pair(span1, kSpan));
        for (size_t i = 0; i < c.tail.size(); ++i) EXPECT_EQ(seen[kIdsPerIndex + 1 + i], c.tail[i]);
        EXPECT_EQ(seen.back(), std::make_pair(top, size));
    }
}

// Both index objects list the same two blocks, but only the one filed under the hash of a + b
// restores, so a restore checks the whole content against the index id.
TEST_F(RepoTest, RestoreOfAnIndexWrittenDirectlyChecksTheWholeContent) {
    const std::string a = test::random_string(4 * MiB, 11), b = test::random_string(5, 12);
    const Id ia = repo.put_text(a), ib = repo.put_text(b);
    std::string ids(reinterpret_cast<const char*>(ia.data()), 32);
    ids.append(reinterpret_cast<const char*>(ib.data()), 32);
    const Id right = sha256(a + b), wrong = sha256("not the content");
    for (const Id& id : {right, wrong})
        repo.put_object(reinterpret_cast<const uint8_t*>(ids.data()), ids.size(),
                        a.size() + b.size(), id);
    EXPECT_EQ(restore(right, a.size() + b.size()), a + b);
    EXPECT_THROW(restore(wrong, a.size() + b.size()), Exception)
        << "an index must match its content id";
}

TEST_F(RepoTest, DamageInsideALeafIsCaughtOnRestoreAndOnRead) {
    const std::string content = test::random_string(3000, 5);
    const Id id = store("f", content);
    // One bit flipped at offset 64 of a 3000-byte leaf's envelope; both a restore and a read must
    // throw, and the read's code must be failed.
    repo.objects.at(id)[48 + 16] ^= 0x01;  // an early block: the tag does not see it
    EXPECT_THROW(restore(id, content.size()), Exception);
    std::vector<uint8_t> buf(4 * MiB);
    // Starts as the buffer's capacity and is passed in for read_content to use.
    uint64_t length = buf.size();
    try {
        repo.read_content(buf.data(), length, id);
        FAIL() << "damaged content must not be returned";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), failed);
    }
}

TEST_F(RepoTest, MissingObjectIsNotFound) {
    std::vector<uint8_t> buf(64);
    uint64_t length = buf.size();
    try {
        // A missing id must end in an exception with not_found, not in a short or empty read.
        repo.read_content(buf.data(), length, sha256("nothing"));
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), not_found);
    }
}

// A store that refuses a write (a mailbox that could not learn the new
// message's UID) must not let the content model carry on as if it was kept.
TEST(RepoWriteRefused, StoringRaisesTheStoresCode) {
    // Refuses every raw write with failed; storing must surface that as an Exception with the same
    // code, and the content must not exist afterwards.
    struct RefusingStore : test::MemStore {
        Status write_raw(const uint8_t*, uint64_t, const Id&) override { return failed; }
    };
    test::MemRepo repo(std::make_unique<RefusingStore>(), std::make_unique<test::MemCatalogue>());
    Id id;
    try {
        repo.store_bytes(reinterpret_cast<const uint8_t*>("abc"), 3, id);
        ADD_FAILURE() << "a refused write went unnoticed";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), failed);
    }
    EXPECT_FALSE(repo.exists(sha256("abc")));
}

// A small tree: root { b/ { c }, d }.
class TreeTest : public RepoTest {
  protected:
    // The content is stored at once, so the node's id can be resolved while the tree is walked.
    Node file(const char* name, const std::string& content) {
        Node n;
        n.type = kNodeFile, n.mode = 0644, n.mtime = 1, n.name = std::string(name),
        n.id = repo.put_text(content);
        return n;
    }
    // A folder's content is its listing, with one line per child in the order given, which is the
    // order for_each_node later visits.
    Node folder(const char* name, std::initializer_list<Node> children) {
        std::string listing;
        for (const Node& c : children) append_listing_line(listing, c);
        Node n;
        n.type = kNodeDir, n.mode = 0755, n.mtime = 2, n.name = std::string(name),
        n.id = repo.put_text(listing);
        return n;
    }
    // Built as the fixture is constructed, so every TreeTest starts with this tree already stored.
    Node root = folder("docs", {folder("b", {file("c", "cc")}), file("d", "dd")});
};

TEST_F(TreeTest, ForEachNodeIsDepthFirstInListingOrder) {
    std::vector<std::string> paths;
    repo.for_each_node(rtl::U8String("P"), root, [&](const rtl::U8String& p, const Node&) {
        paths.push_back(p);
        return true;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"P", "P/b", "P/b/c", "P/d"}));

    int calls = 0;
    // Returning false on the second call stops the walk at that node and makes for_each_node
    // return false.
    EXPECT_FALSE(repo.for_each_node(
        rtl::U8String("P"), root, [&](const rtl::U8String&, const Node&) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2);
}

TEST_F(TreeTest, FindInTreeIsExactAboutNamesAndTypes) {
    struct Case {
        const char* path;
        StatusCode status;
        const char* name;
    };
    // Names must match exactly (B is not b), a file has no children (/d/x), and a missing name
    // fails; on success the node passed in is replaced by the one found.
    const Case cases[] = {
        {"/b/c", ok, "c"},       {"/d", ok, "d"},         {"/b", ok, "b"},
        {"/B/c", not_found, ""}, {"/d/x", not_found, ""}, {"/b/zz", not_found, ""},
    };
    for (const Case& c : cases) {
        Node n = root;
        EXPECT_EQ(repo.find_in_tree(n, rtl::U8String(c.path)), c.status) << c.path;
        if (c.status == ok) {
            EXPECT_EQ(n.name, c.name);
        }
    }
}

// A name may hold a backslash on POSIX: walks and look-ups split paths on "/" only.
TEST_F(TreeTest, NamesWithABackslashAreOneComponent) {
    // Two sibling folders whose names differ only by a backslash: the one with it in its name
    // holds a file with one too, and the plain one is empty.
    const Node odd = folder("odd", {folder("a\\b", {file("we\\ird", "w")}), folder("a", {})});
    std::vector<std::string> paths;
    repo.for_each_node(rtl::U8String("/P"), odd, [&](const rtl::U8String& p, const Node&) {
        paths.push_back(p);
        return true;
    });
    EXPECT_EQ(paths, (std::vector<std::string>{"/P", "/P/a\\b", "/P/a\\b/we\\ird", "/P/a"}));

    Node found = odd;
    ASSERT_EQ(repo.find_in_tree(found, rtl::U8String("/a\\b/we\\ird")), ok);
    EXPECT_EQ(found.id, sha256("w"));
    found = odd;
    // Split on slashes only, this path asks for a child b of the empty folder a, so nothing is
    // found.
    EXPECT_EQ(repo.find_in_tree(found, rtl::U8String("/a/b/we/ird")), not_found);
    found = odd;
    EXPECT_EQ(repo.find_in_tree(found, rtl::U8String("/a\\b")), ok);
    EXPECT_EQ(found.name, "a\\b");
}

TEST_F(TreeTest, SearchPathMatchesWholeComponentsOfTheTaskPath) {
    const rtl::U8String device("100000001");
    // Records a backup of root r for one device, path and time, with every field set.
    auto backup_at = [&](const char* path, const char* time, const Node& r) {
        BackupInfo info(kFieldAll);
        info.device = device, info.path = std::string(path), info.time = std::string(time),
        info.root = r;
        EXPECT_OK(repo.add_backup(info));
    };
    backup_at("/home/ann/docs", "2026-01-01 00:00:00", root);
    Node newer = folder("docs", {file("d", "new d")});
    backup_at("/home/ann/docs", "2026-02-01 00:00:00", newer);
    // /home/ann/doc is a string prefix of /home/ann/docs/d but not a component prefix, so it must
    // not match.
    backup_at("/home/ann/doc", "2026-03-01 00:00:00", root);

    int hits = 0;
    // Each hit's root has been replaced by the node found at the path inside that backup; both
    // docs backups hold a d.
    repo.search_path(device, rtl::U8String("/home/ann/docs/d"), [&](BackupInfo& info) {
        EXPECT_EQ(info.root.name, "d");
        ++hits;
        return true;
    });
    EXPECT_EQ(hits, 2) << "\"/home/ann/doc\" is no prefix of the path by components";

    Node latest;
    ASSERT_TRUE(repo.search_last_backup(device, rtl::U8String("/home/ann/docs/d"), latest));
    // The latest backup that holds the path wins, so this is the second backup's d.
    EXPECT_EQ(latest.id, sha256("new d"));
    Node none;
    EXPECT_FALSE(repo.search_last_backup(device, rtl::U8String("/home/ann/docs/b/c/x"), none));
    // b/c exists only in the first backup, and the search still finds it there even though a newer
    // backup lacks it.
    EXPECT_TRUE(repo.search_last_backup(device, rtl::U8String("/home/ann/docs/b/c"), none))
        << "found in the older backup only";

    // A backup of the whole file system holds every path.
    backup_at("/", "2026-04-01 00:00:00", folder("", {folder("etc", {file("hosts", "h")})}));
    Node hosts;
    // A backup of "/" matches every absolute path, with the unnamed folder as its top.
    ASSERT_TRUE(repo.search_last_backup(device, rtl::U8String("/etc/hosts"), hosts));
    EXPECT_EQ(hosts.id, sha256("h"));
}

TEST_F(RepoTest, CompressObjectOnceAndIndexesStayUncompressed) {
    std::string text;
    while (text.size() < 6 * MiB) text += "compressible line of text, again and again\n";
    const Id id = store("t", text);
    repo.compress_tree(id);
    for (const auto& [object, envelope] : repo.objects) {
        const ObjectHeader h = ObjectHeader::parse(envelope.data());
        EXPECT_EQ(h.compress_tried, 1);
        EXPECT_EQ(h.compressed, object == id ? 0 : 1) << "index payloads are random ids";
    }
    const auto before = repo.objects;
    // A second compress_object on the top must change no byte of any object.
    repo.compress_object(id);
    EXPECT_EQ(repo.objects, before) << "a processed object is left alone";
    // The compressed leaves must still restore to the original text.
    EXPECT_EQ(restore(id, text.size()), text);
}

// Full reads of the watched objects wait, once, until a second worker reads
// one too: compressions of one-object contents must run side by side. And
// the top of each tree is replaced only once every other object of that tree
// was tried.
class MeetingStore : public test::MemStore {
  public:
    // Ids whose full reads take part in the meeting.
    std::set<Id> watched;
    std::map<Id, std::vector<Id>> trees;  // top -> the other objects of its tree
    // One entry for each replaced top, true when every object below it had compress_tried set at
    // that moment.
    std::vector<bool> top_came_last;
    bool met = false;

    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        // Only reads with a buffer of at least kMaxEnvelope count as full; smaller reads of
        // watched objects pass straight through.
        if (capacity >= kMaxEnvelope && watched.count(id) != 0) meet();
        MemStore::read_raw(buffer, capacity, id);
    }
    Status replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) override {
        // The store's own recursive mutex is held, so the headers checked below cannot change
        // during the check.
        std::lock_guard<std::recursive_mutex> lock(mutex);
        if (const auto tree = trees.find(id); tree != trees.end()) {
            bool all_tried = true;
            for (const Id& below : tree->second)
                all_tried &= ObjectHeader::parse(objects.at(below).data()).compress_tried == 1;
            top_came_last.push_back(all_tried);
        }
        return MemStore::replace_raw(envelope, length, id);
    }

  private:
    // The first reader waits up to 30 seconds for a second; the second sets met and wakes it.
    // After a meeting or a timeout, every later read passes at once.
    void meet() {
        std::unique_lock<std::mutex> lock(meeting_);
        if (met || gave_up_) return;
        if (++inside_ >= 2) {
            met = true;
            together_.notify_all();
        } else if (!together_.wait_for(lock, std::chrono::seconds(30), [&] { return met; })) {
            gave_up_ = true;  // alone all along: the others need not wait as well
        }
        --inside_;
    }
    std::mutex meeting_;
    std::condition_variable together_;
    int inside_ = 0;
    bool gave_up_ = false;
};

// The fault: every one-object content waited for all earlier jobs, so a
// repository of small files compressed on one worker.
TEST(CompressTree, SmallContentsRunSideBySideAndATopWaitsForItsOwnTree) {
    auto owned = std::make_unique<MeetingStore>();
    MeetingStore& store = *owned;
    test::MemRepo repo(std::move(owned), std::make_unique<test::MemCatalogue>());
    test::TempDir dir;
    std::vector<std::pair<Id, std::string>> contents;
    // Sixteen contents of about 3000 bytes, each a single object, all watched.
    for (int i = 0; i < 16; ++i) {
        std::string text;
        while (text.size() < 3000) text += "small file " + std::to_string(i) + " line\n";
        contents.emplace_back(repo.put_text(text), text);
        store.watched.insert(contents.back().first);
    }
    for (int i = 0; i < 2; ++i) {
        std::string text;
        // Just over two blocks makes three leaves plus a top index, so trees lists three ids under
        // each top.
        for (int line = 0; text.size() < 2 * kBlockSize + 1; ++line)
            text += "large file " + std::to_string(i) + " line " + std::to_string(line) + "\n";
        const std::string name = "large" + std::to_string(i);
        dir.write(name, text);
        MappedFile f;
        ASSERT_EQ(f.open(dir.wide(name), false), ok);
        Id id;
        repo.store_file(f, text.size(), id);
        repo.walk_blocks(id, kUnknownSize, [&](const Id& object, uint64_t) {
            if (object != id) store.trees[id].push_back(object);
        });
        ASSERT_EQ(store.trees[id].size(), 3u);
        contents.emplace_back(id, text);
    }

    // Four workers give two small compressions the chance to meet.
    JobQueue jobs(4, JobQueue::Failure::once);
    for (const auto& [id, text] : contents) repo.compress_tree(id, &jobs);
    jobs.wait();

    // Had the small contents run one at a time, the first watched read would wait 30 seconds alone
    // and met would stay false.
    EXPECT_TRUE(store.met) << "no two compressions of small contents ran at once";
    // Both tops were replaced, each only after all three of its objects were tried.
    EXPECT_EQ(store.top_came_last, std::vector<bool>(2, true));
    for (const auto& [object, envelope] : repo.objects)
        EXPECT_EQ(ObjectHeader::parse(envelope.data()).compress_tried, 1);
    for (const auto& [id, text] : contents) {
        std::string back(text.size(), '\0');
        // One-block contents are read straight into memory, while larger ones are restored through
        // a file.
        if (text.size() <= kBlockSize) {
            uint64_t length = back.size();
            repo.read_content(reinterpret_cast<uint8_t*>(back.data()), length, id);
        } else {
            MappedFile f;
            ASSERT_EQ(f.open(dir.wide("restored"), true), ok);
            repo.restore_to_file(f, text.size(), id);
            f.close();
            back = dir.read("restored");
        }
        EXPECT_EQ(back, text);
    }
}

TEST_F(RepoTest, ExclusiveLockWaitsForSharedHolders) {
    std::atomic<bool> taken{false};
    auto shared = std::make_unique<Repository::SharedGuard>(repo.lock_shared());
    // activity counts the shared holders.
    EXPECT_EQ(repo.activity.load(), 1u);
    test::ThreadId cleaner_id;
    std::thread cleaner([&] {
        cleaner_id.publish();
        auto guard = repo.lock_exclusive();
        taken = true;
    });
    // The exclusive side must be waiting, not finished, while the shared guard is alive.
    EXPECT_TRUE(test::wait_until_waiting(cleaner_id.get(), [&] { return taken.load(); }));
    EXPECT_FALSE(taken.load());
    auto second = repo.lock_shared();  // the waiting exclusive side never blocks readers
    EXPECT_EQ(repo.activity.load(), 2u);
    second.unlock();
    // Releasing the last shared holder lets the cleaner take the exclusive lock; after join, taken
    // must be true.
    shared.reset();
    cleaner.join();
    EXPECT_TRUE(taken.load());
}

// The batched and streamed object operations agree with the single ones.
TEST_F(RepoTest, BatchedAndStreamedObjectOperationsAgreeWithSingleOnes) {
    std::vector<Id> stored;
    for (int i = 0; i < 7; ++i) stored.push_back(repo.put_text("object " + std::to_string(i)));
    const Id absent = sha256("never stored");
    ObjectStore& store = repo.store;

    std::vector<size_t> pieces;
    std::set<Id> listed;
    // Ids arrive in pieces, and the test expects more than one piece even for seven objects.
    store.list_objects([&](std::span<const Id> piece) {
        pieces.push_back(piece.size());
        listed.insert(piece.begin(), piece.end());
    });
    EXPECT_GT(pieces.size(), 1u) << "the listing comes in pieces";
    EXPECT_EQ(listed, std::set<Id>(stored.begin(), stored.end()));

    const std::vector<Id> asked = {stored[2], absent, stored[6]};
    // One answer for each id, in the order asked.
    EXPECT_EQ(store.exists_many(asked), (std::vector<bool>{true, false, true}));
    std::vector<Id> order;
    // One call for each id, in the order asked, with a null envelope for the absent one.
    store.read_many(asked, [&](const Id& id, const uint8_t* envelope, uint64_t length) {
        order.push_back(id);
        if (id == absent) {
            EXPECT_EQ(envelope, nullptr);
            return;
        }
        ASSERT_NE(envelope, nullptr);
        EXPECT_EQ(std::vector<uint8_t>(envelope, envelope + length), repo.objects.at(id));
    });
    EXPECT_EQ(order, asked);
}

}  // namespace
}  // namespace backup
