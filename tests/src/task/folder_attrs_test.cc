// The owners-and-attributes record: its table's stored form, where it sits in
// a listing, and that the listing reader, restore and backup as they were
// before the record existed pass over it.
#include <sys/mount.h>
#include <sys/xattr.h>

#include <filesystem>

#include "src/base/exception.h"
#include "src/content/folder_attrs.h"
#include "tests/src/task/task_fixture.h"

namespace backup::test {
namespace {

// Key "" stands for the folder itself. Two entries share one XattrSet, another entry's name has a
// space, and one uid is above the signed 32-bit range. The constructors with an explicit length
// keep the embedded NUL bytes.
FolderAttrs sample_table() {
    const XattrSet shared = {{"security.selinux", "system_u:object_r:user_home_t:s0"},
                             {"user.note", std::string("a\0b\nc", 5)}};
    FolderAttrs table;
    // From the later restores, the fields are uid, then gid, then the attribute set.
    table[""] = {1000, 1000, {}};
    table["a.txt"] = {1001, 50, shared};
    table["b txt"] = {0, 0, shared};
    table["c"] = {4000000000u, 7, {{"system.posix_acl_access", std::string("\x02\0\0\0", 4)}}};
    return table;
}

// find equal to rfind means the shared SELinux value appears only once in the bytes, even though
// two entries use it. The empty table must also survive a round trip.
TEST(FolderAttrs, TableRoundTripsAndStoresASharedSetOnce) {
    const FolderAttrs table = sample_table();
    const std::string bytes = encode_folder_attrs(table);
    EXPECT_EQ(decode_folder_attrs(bytes), table);
    EXPECT_EQ(bytes.find("user_home_t"), bytes.rfind("user_home_t"));
    EXPECT_EQ(decode_folder_attrs(encode_folder_attrs({})), FolderAttrs());
}

TEST(FolderAttrs, CutOrPaddedOrForeignBytesAreRefused) {
    const std::string bytes = encode_folder_attrs(sample_table());
    // Every proper prefix, the empty one included, must be refused, not just read as a shorter
    // table.
    for (size_t length = 0; length < bytes.size(); ++length) {
        SCOPED_TRACE(length);
        EXPECT_THROW(decode_folder_attrs(std::string_view(bytes).substr(0, length)), Exception);
    }
    EXPECT_THROW(decode_folder_attrs(bytes + '\0'), Exception);
    std::string foreign = bytes;
    // A table whose first byte is changed is refused as well.
    foreign[0] = 'X';
    EXPECT_THROW(decode_folder_attrs(foreign), Exception);
}

class FolderAttrsRecord : public TaskFixture {
  protected:
    // Stores "content of " plus the name as the file's contents and uses the returned id, so each
    // file has real stored contents to restore.
    Node file_node(const std::string& name, int64_t mtime = 1'500'000'000) {
        Node n;
        n.type = kNodeFile, n.mode = 0640, n.mtime = mtime, n.name = name;
        n.id = repo->put_text("content of " + name);
        return n;
    }

    // Builds a listing with one line for each node, in the order given, with no record.
    static std::string plain_listing(const NodeList& nodes) {
        std::string listing;
        for (const Node& n : nodes) append_listing_line(listing, n);
        return listing;
    }

    // repo belongs to the base fixture, which is built first, so it is ready when this member is
    // initialised.
    Id attrs_id = repo->put_text(encode_folder_attrs(sample_table()));
};

// Names on both sides of where the record sorts ('-' and '.' before '/').
TEST_F(FolderAttrsRecord, SitsInNameOrderAndReadsBackAsAnEntryOfNoType) {
    // "-x" and ".hidden" sort before the record, and "0" and "a b" after it. The record must
    // therefore come back third, at index 2.
    NodeList nodes;
    for (const char* name : {"-x", ".hidden", "0", "a b"}) nodes.push_back(file_node(name));
    const std::string listing = with_attrs_record(plain_listing(nodes), attrs_id);

    NodeList read = repo->read_listing(repo->put_text(listing));
    ASSERT_EQ(read.size(), 5u);
    EXPECT_TRUE(std::is_sorted(read.begin(), read.end(), name_less));
    const auto record = std::next(read.begin(), 2);
    EXPECT_EQ(record->type, kNodeNone);
    EXPECT_TRUE(is_attrs_record(*record));
    // take_attrs_record removes the record and returns its id. What is left must equal the
    // original nodes, and a second call finds nothing.
    EXPECT_EQ(take_attrs_record(read), attrs_id);
    EXPECT_EQ(read, nodes);
    EXPECT_EQ(take_attrs_record(read), std::nullopt);

    // A listing holding only the record still reads as one entry.
    EXPECT_EQ(repo->read_listing(repo->put_text(with_attrs_record("", attrs_id))).size(), 1u);
}

// The restore that predates the record writes the same tree from a listing
// with it as from one without, and creates nothing for the record.
TEST_F(FolderAttrsRecord, RestoreWritesTheSameTreeWithOrWithoutTheRecord) {
    NodeList sub_nodes{file_node("inner")};
    Node sub;
    sub.type = kNodeDir, sub.mode = 0750, sub.mtime = 1'400'000'000, sub.name = "sub";
    NodeList nodes{file_node(".a"), file_node("b")};
    // Builds the same tree, putting the record in every listing or in none. sub is captured by
    // reference and its id is replaced on each call.
    auto root_with = [&](bool record) {
        auto text = [&](const NodeList& list) {
            const std::string plain = plain_listing(list);
            return record ? with_attrs_record(plain, attrs_id) : plain;
        };
        sub.id = repo->put_text(text(sub_nodes));
        NodeList all = nodes;
        all.push_back(sub);
        Node root;
        root.type = kNodeDir, root.mode = 0755, root.mtime = 1'300'000'000, root.name = "out";
        root.id = repo->put_text(text(all));
        return root;
    };
    ASSERT_EQ(restore(root_with(false), path("plain")), ok);
    ASSERT_EQ(restore(root_with(true), path("extended")), ok);

    std::vector<std::string> plain, extended;
    for (const auto& e : std::filesystem::recursive_directory_iterator(path("plain")))
        plain.push_back(std::filesystem::relative(e.path(), path("plain")).string());
    // Each entry in the restore with records must match the plain restore in contents (files
    // only), mode and mtime.
    for (const auto& e : std::filesystem::recursive_directory_iterator(path("extended"))) {
        const std::string relative = std::filesystem::relative(e.path(), path("extended"));
        extended.push_back(relative);
        if (!std::filesystem::is_directory(e.path())) {
            EXPECT_EQ(dir.read("extended/" + relative), dir.read("plain/" + relative));
        }
        EXPECT_EQ(mode_of(e.path()), mode_of(path("plain/" + relative)));
        EXPECT_EQ(mtime_of(e.path()), mtime_of(path("plain/" + relative)));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(extended.begin(), extended.end());
    // The list matches exactly, so the record itself creates nothing on disk.
    EXPECT_EQ(extended, (std::vector<std::string>{".a", "b", "sub", "sub/inner"}));
    EXPECT_EQ(extended, plain);
}

// The backup that predates the record still matches entries on both sides of
// it in the previous version: a file whose time and mode stayed keeps its id
// without being read.
TEST_F(FolderAttrsRecord, BackupStillFindsPreviousEntriesAroundTheRecord) {
    make_dir("src");
    dir.write("src/.a", "first a");
    dir.write("src/b", "first b");
    // Both files get the same mtime before each backup, so the second run sees time and mode
    // unchanged. Their new contents show that they were not read: the ids stay those of "first a"
    // and "first b".
    set_mtime(path("src/.a"), 1'500'000'000);
    set_mtime(path("src/b"), 1'500'000'000);
    const BackupRun first = backup(path("src"));
    ASSERT_EQ(first.result, ok);

    // The first backup's root listing is rewritten with the record and added as a version dated
    // after the first, so the second run compares against this copy.
    BackupInfo extended = first.outcome.record;
    NodeList entries = repo->read_listing(extended.root.id);
    extended.root.id = repo->put_text(with_attrs_record(plain_listing(entries), attrs_id));
    extended.time = std::string("2999-01-01 00:00:00");
    ASSERT_EQ(repo->add_backup(extended), ok);

    dir.write("src/.a", "later a");
    dir.write("src/b", "later b");
    set_mtime(path("src/.a"), 1'500'000'000);
    set_mtime(path("src/b"), 1'500'000'000);
    const BackupRun second = backup(path("src"));
    ASSERT_EQ(second.result, ok);
    EXPECT_EQ(child(second.outcome.record.root, ".a").id, content_id("first a"));
    EXPECT_EQ(child(second.outcome.record.root, "b").id, content_id("first b"));
}

// length goes in as the buffer size and comes out as the bytes read, so only contents up to
// kBlockSize fit.
std::string text_of(Repository& repo, const Id& id) {
    std::vector<uint8_t> bytes(kBlockSize);
    uint64_t length = bytes.size();
    repo.read_content(bytes.data(), length, id);
    return std::string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length));
}

std::string xattr_of(const std::string& path, const char* name) {
    char value[256];
    const ssize_t got = lgetxattr(path.c_str(), name, value, sizeof value);
    return got < 0 ? "<none>" : std::string(value, static_cast<size_t>(got));
}

// lstat, so a link's own owner is read and not its target's.
std::pair<uid_t, gid_t> owner_of(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(lstat(path.c_str(), &st), 0) << path;
    return {st.st_uid, st.st_gid};
}

// A stored folder "out" with a file, a link and a subfolder, whose tables
// give each (and "out" itself) another owner and some attributes.
class FolderAttrsRestore : public FolderAttrsRecord {
  protected:
    void SetUp() override {
        // Giving files to other uids and gids needs root, so every test below is skipped for other
        // users.
        if (geteuid() != 0) GTEST_SKIP() << "giving files to other owners needs root";
    }

    // Root "out" holds f.txt, a link to f.txt and a folder sub. sub's own listing is only a record
    // giving sub itself owner 2001:2002. The root table is stored exactly as passed, so a test can
    // pass bytes that are not a table.
    Node stored_tree(const std::string& root_table) {
        Node link;
        link.type = kNodeSymlink, link.mode = 0777, link.mtime = 1'500'000'000, link.name = "link";
        link.id = repo->put_text("f.txt");
        Node sub;
        sub.type = kNodeDir, sub.mode = 02770, sub.mtime = 1'400'000'000, sub.name = "sub";
        FolderAttrs sub_table;
        sub_table[""] = {2001, 2002, {{"user.where", "sub"}}};
        sub.id = repo->put_text(with_attrs_record(
            "", repo->put_text(encode_folder_attrs(sub_table))));
        NodeList nodes{file_node("f.txt"), link, sub};
        Node root;
        root.type = kNodeDir, root.mode = 0755, root.mtime = 1'300'000'000, root.name = "out";
        root.id = repo->put_text(with_attrs_record(plain_listing(nodes), repo->put_text(root_table)));
        return root;
    }

    static std::string root_table() {
        const XattrSet shared = {{"trusted.kept", "t"}, {"user.colour", "blue"}};
        FolderAttrs table;
        table[""] = {1001, 1002, {}};
        table["f.txt"] = {1234, 5678, shared};
        table["link"] = {3001, 3002, {}};
        table["sub"] = {9, 9, shared};  // the folder's own table wins
        return encode_folder_attrs(table);
    }

    // Runs a restore to the end and requires done_count to equal total_count. It returns how many
    // attributes could not be restored.
    uint64_t restore_counting(const Node& root, const std::string& target) {
        RecoverTask task(target, root);
        RecordingListener listener;
        run_to_idle(task, repo, listener);
        EXPECT_EQ(task.result, ok);
        EXPECT_EQ(task.done_count, task.total_count);  // the record is no entry
        return task.attrs_not_restored();
    }
};

// Every owner comes from its table, including the link's own and out's. sub takes 2001:2002 from
// its own table over the 9:9 in its parent's table.
TEST_F(FolderAttrsRestore, OwnersAndAttributesComeBack) {
    EXPECT_EQ(restore_counting(stored_tree(root_table()), path("out")), 0u);
    EXPECT_EQ(owner_of(path("out")), std::make_pair(uid_t{1001}, gid_t{1002}));
    EXPECT_EQ(owner_of(path("out/f.txt")), std::make_pair(uid_t{1234}, gid_t{5678}));
    EXPECT_EQ(xattr_of(path("out/f.txt"), "user.colour"), "blue");
    EXPECT_EQ(xattr_of(path("out/f.txt"), "trusted.kept"), "t");
    EXPECT_EQ(mode_of(path("out/f.txt")), 0640);
    EXPECT_EQ(owner_of(path("out/link")), std::make_pair(uid_t{3001}, gid_t{3002}));
    EXPECT_EQ(owner_of(path("out/sub")), std::make_pair(uid_t{2001}, gid_t{2002}));
    EXPECT_EQ(xattr_of(path("out/sub"), "user.where"), "sub");
    EXPECT_EQ(mode_of(path("out/sub")), 02770);  // the set-gid bit outlives the owner change
    EXPECT_EQ(mtime_of(path("out/sub")), 1'400'000'000);
}

// ramfs keeps no extended attributes: each refusal is a counted warning and
// everything else is restored.
TEST_F(FolderAttrsRestore, TargetThatRefusesAttributesGivesCountedWarnings) {
    make_dir("ram");
    // ASSERT returns before the guard exists if mount fails. Once mounted, the guard detaches
    // ramfs even when a later check fails.
    ASSERT_EQ(::mount("ramfs", path("ram").c_str(), "ramfs", 0, nullptr), 0) << strerror(errno);
    struct Unmount {
        std::string at;
        ~Unmount() { ::umount2(at.c_str(), MNT_DETACH); }
    } unmount{path("ram")};

    // f.txt carries two attributes and sub carries one; the link and out carry none. Each one
    // refused on ramfs counts once.
    EXPECT_EQ(restore_counting(stored_tree(root_table()), path("ram/out")), 3u);  // 2 + 1
    EXPECT_EQ(dir.read("ram/out/f.txt"), "content of f.txt");
    EXPECT_EQ(owner_of(path("ram/out/f.txt")), std::make_pair(uid_t{1234}, gid_t{5678}));
    EXPECT_EQ(mtime_of(path("ram/out/f.txt")), 1'500'000'000);
}

TEST_F(FolderAttrsRestore, UnreadableTableIsAWarningNotAFailure) {
    // The unreadable root table counts as one warning. f.txt keeps the restoring process's owner,
    // while sub still takes its owner from its own readable table.
    EXPECT_EQ(restore_counting(stored_tree("not a table"), path("out")), 1u);
    EXPECT_EQ(dir.read("out/f.txt"), "content of f.txt");
    EXPECT_EQ(owner_of(path("out/f.txt")), std::make_pair(geteuid(), getegid()));
    EXPECT_EQ(owner_of(path("out/sub")), std::make_pair(uid_t{2001}, gid_t{2002}));
}

// Backed up with owners kept, then restored elsewhere.
class FolderAttrsRoundTrip : public FolderAttrsRestore {
  protected:
    // Runs a backup of src with keep_owners set and returns its result and outcome.
    BackupRun backup_keeping_owners() {
        BackupTask task(path("src"), rtl::U8String(), Task::Interval{});
        task.keep_owners = true;
        RecordingListener listener;
        run_to_idle(task, repo, listener);
        return {task.result, task.outcome()};
    }

    // f.txt and g.txt get an identical set, to check that it is stored once. The link is given its
    // own owner with lchown. The mtimes are fixed last, after writing files into sub and src, so
    // the restored times can be compared with a known value.
    void make_source() {
        make_dir("src/sub");
        dir.write("src/f.txt", "eff");
        dir.write("src/g.txt", "gee");
        dir.write("src/sub/h.txt", "aitch");
        std::filesystem::create_symlink("f.txt", path("src/link"));
        ASSERT_EQ(lchown(path("src/f.txt").c_str(), 1234, 5678), 0);
        ASSERT_EQ(lchown(path("src/link").c_str(), 4321, 8765), 0);
        ASSERT_EQ(chown(path("src/sub").c_str(), 2001, 2002), 0);
        for (const char* file : {"src/f.txt", "src/g.txt"})
            ASSERT_EQ(lsetxattr(path(file).c_str(), "user.colour", "blue", 4, 0), 0)
                << strerror(errno);
        ASSERT_EQ(lsetxattr(path("src/sub/h.txt").c_str(), "trusted.x", "1", 1, 0), 0);
        for (const char* entry : {"src/f.txt", "src/g.txt", "src/sub/h.txt", "src/sub", "src"})
            set_mtime(path(entry), 1'500'000'000);
    }
};

TEST_F(FolderAttrsRoundTrip, OwnersAndAttributesSurviveABackupAndRestore) {
    make_source();
    const BackupRun run = backup_keeping_owners();
    ASSERT_EQ(run.result, ok);
    ASSERT_EQ(restore_counting(run.outcome.record.root, path("out")), 0u);
    EXPECT_EQ(dir.read("out/g.txt"), "gee");
    EXPECT_EQ(owner_of(path("out/f.txt")), std::make_pair(uid_t{1234}, gid_t{5678}));
    EXPECT_EQ(owner_of(path("out/link")), std::make_pair(uid_t{4321}, gid_t{8765}));
    EXPECT_EQ(owner_of(path("out/sub")), std::make_pair(uid_t{2001}, gid_t{2002}));
    // out's owner comes from src's, which is root's here, because the test runs as root.
    EXPECT_EQ(owner_of(path("out")), owner_of(path("src")));
    EXPECT_EQ(xattr_of(path("out/f.txt"), "user.colour"), "blue");
    EXPECT_EQ(xattr_of(path("out/g.txt"), "user.colour"), "blue");
    EXPECT_EQ(xattr_of(path("out/sub/h.txt"), "trusted.x"), "1");
    EXPECT_EQ(mtime_of(path("out/sub")), 1'500'000'000);

    // One table for the two files' identical set: it is stored once.
    NodeList top = repo->read_listing(run.outcome.record.root.id);
    const std::optional<Id> table_id = take_attrs_record(top);
    ASSERT_TRUE(table_id);
    const std::string table = text_of(*repo, *table_id);
    // The shared set of f.txt and g.txt appears once in the root table.
    EXPECT_EQ(table.find("blue"), table.rfind("blue"));
}

// An owner-only or attribute-only change makes a new version, whose files
// keep their contents' ids unread; a source without changes makes none.
TEST_F(FolderAttrsRoundTrip, OwnerOrAttributeChangeAloneMakesANewVersion) {
    make_source();
    const BackupRun first = backup_keeping_owners();
    ASSERT_EQ(first.result, ok);
    // A second backup with nothing changed must report no change.
    EXPECT_FALSE(backup_keeping_owners().outcome.changed);

    ASSERT_EQ(lchown(path("src/g.txt").c_str(), 77, 77), 0);
    const BackupRun owner_changed = backup_keeping_owners();
    EXPECT_TRUE(owner_changed.outcome.changed);
    // Only g.txt's owner changed, so its id is still that of "gee".
    EXPECT_EQ(child(owner_changed.outcome.record.root, "g.txt").id, content_id("gee"));

    ASSERT_EQ(lsetxattr(path("src/sub/h.txt").c_str(), "user.new", "v", 1, 0), 0);
    // sub's time is put back to the value earlier runs saw, so the new attribute is the only
    // difference.
    set_mtime(path("src/sub"), 1'500'000'000);
    const BackupRun xattr_changed = backup_keeping_owners();
    EXPECT_TRUE(xattr_changed.outcome.changed);
    ASSERT_EQ(restore_counting(xattr_changed.outcome.record.root, path("out")), 0u);
    EXPECT_EQ(xattr_of(path("out/sub/h.txt"), "user.new"), "v");
    // The restored tree carries both changes, g.txt's owner from the earlier step included.
    EXPECT_EQ(owner_of(path("out/g.txt")), std::make_pair(uid_t{77}, gid_t{77}));
}

// Without the option a listing is byte for byte what it always was.
TEST_F(FolderAttrsRoundTrip, WithoutTheOptionListingsHoldNoRecord) {
    make_source();
    const BackupRun run = backup(path("src"));
    ASSERT_EQ(run.result, ok);
    std::string expected;
    // Re-encoding the listing that was read must give the stored bytes exactly, and the record
    // name must not appear anywhere in them.
    for (const Node& n : repo->read_listing(run.outcome.record.root.id))
        append_listing_line(expected, n);
    EXPECT_EQ(text_of(*repo, run.outcome.record.root.id), expected);
    EXPECT_EQ(expected.find(kAttrsRecordName), std::string::npos);
}

}  // namespace
}  // namespace backup::test
