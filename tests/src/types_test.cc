/*
 * Checks the basic content types and the POSIX platform layer. Ids are tested through their
 * lower-case hex text. Nodes are tested through the fixed layout of a listing line and its parser,
 * plus their copy and equality rules. A backup's id is tested against the hash of its joined
 * fields. UTF-8 names are tested across the wide-string round trip. The filesystem calls
 * `stat_path`, `list_directory` and `app_data_folder_native` are run against real files in a
 * temporary folder.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "src/base/block.h"
#include "src/base/exception.h"
#include "src/content/backup_info.h"
#include "src/content/entry_scan.h"
#include "src/content/node.h"
#include "src/crypto/sha.h"
#include "src/platform/vos_posix.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

Id id_from(const char* text) {
    return sha256(std::string_view(text));
}

TEST(Block, HexTextRoundTripsAndRejectsOtherDigits) {
    const Id id = id_from("x");
    const std::string hex = to_hex(id);
    EXPECT_EQ(hex.size(), 64u);
    Id back;
    // A SHA-256 id is 32 bytes, so its hex text is 64 characters, as checked just above.
    ASSERT_TRUE(from_hex(hex, back));
    EXPECT_EQ(back, id);

    std::string upper = hex;
    upper[0] = 'A';
    Id untouched = id;
    // Only lower-case hex digits are accepted, so one upper-case letter makes the whole text fail.
    EXPECT_FALSE(from_hex(upper, untouched));
    EXPECT_FALSE(from_hex(hex.substr(1), untouched));
    // Neither the upper-case text nor the 63-character text changed `untouched`. A failed parse
    // leaves its output as it was.
    EXPECT_EQ(untouched, id);
}

TEST(Node, LineLayoutAndRoundTrip) {
    struct Case {
        int32_t type;
        int32_t mode;
        int64_t mtime;
        const char* name;
        const char* tag;
        const char* mode_text;
    };
    // The cases cover a negative mtime, an empty name, a name with doubled and trailing spaces, a
    // multi-byte name, and every permission bit (07777 prints as "7777").
    const Case cases[] = {
        {kNodeFile, 0755, 1700000000, "setup.exe", "reg", "0755"},
        {kNodeDir, 0700, 0, "name with  spaces ", "dir", "0700"},
        {kNodeSymlink, 07777, -5, "链接", "sym", "7777"},
        {kNodeFile, 0644, 42, "", "reg", "0644"},
    };
    for (const Case& c : cases) {
        Node n;
        n.type = c.type, n.mode = c.mode, n.mtime = c.mtime, n.name = std::string(c.name);
        n.id = id_from(c.name);
        const std::string line = node_line(n);
        EXPECT_EQ(line.substr(0, 3), c.tag);
        // The layout is: a three-letter type tag, a space, four octal mode digits (columns 4–7), a
        // space, then the 64-digit id starting at column 9.
        EXPECT_EQ(line.substr(4, 4), c.mode_text);
        EXPECT_EQ(line.substr(9, 64), to_hex(n.id));
        EXPECT_EQ(line[73], ' ');
        // After the space at column 73 come the decimal mtime, one space, and the name exactly as
        // stored. Because the name is last, its spaces need no escaping.
        EXPECT_EQ(line.substr(74), std::to_string(c.mtime) + " " + c.name);

        Node back;
        // The parser returns how many characters it consumed, which here is the whole line.
        EXPECT_EQ(parse_node_line(line, back), line.size());
        EXPECT_EQ(back, n) << line;
        // The line does not carry a size, so a parsed node gets `kUnknownSize`. Node equality
        // ignores size, as the copy test below shows.
        EXPECT_EQ(back.size, kUnknownSize);
    }
}

TEST(Node, ListingLinesParseOneAfterAnother) {
    Node a, b;
    a.type = kNodeFile, a.name = std::string("a b"), a.mtime = 7, a.mode = 0644;
    b.type = kNodeDir, b.name = std::string("c"), b.mtime = 9, b.mode = 0755;
    std::string listing;
    append_listing_line(listing, a);
    append_listing_line(listing, b);
    Node first, second;
    const size_t next = parse_node_line(listing, first);
    // The first parse returns the offset where the next line begins. Parsing from there consumes
    // exactly the rest of the listing.
    EXPECT_EQ(parse_node_line(std::string_view(listing).substr(next), second),
              listing.size() - next);
    EXPECT_EQ(first, a);
    EXPECT_EQ(second, b);
}

TEST(Node, ShortLineLeavesMembersAlone) {
    Node n;
    n.type = kNodeFile, n.mode = 0600, n.mtime = 3, n.name = std::string("keep");
    const Node before = n;
    // This text ends before the 64-digit id, so the parser gives up without writing any member.
    parse_node_line("dir 0755 abc", n);
    EXPECT_EQ(n, before);
}

TEST(Node, CopyDropsChildrenAndEqualityIgnoresSize) {
    Node n;
    n.name = std::string("x");
    n.size = 10;
    n.children = std::make_unique<NodeList>(1);
    const Node copy = n;
    // A copy starts with no children, even though the source owns a list of one.
    EXPECT_EQ(copy.children, nullptr);
    Node other = n;
    other.size = 99;
    EXPECT_EQ(other, n);
}

TEST(BackupInfo, IdCoversFiveMembersButNotCompress) {
    BackupInfo a(kFieldAll);
    a.device = std::string("123456789");
    a.path = std::string("/home/ann/docs");
    a.time = std::string("2026-12-16 10:00:00");
    a.root.type = kNodeDir, a.root.name = std::string("docs");
    a.log = std::string("note");
    BackupInfo b = a;
    b.compress = 1;
    // `compress` is left out of the id, so changing it gives the same id.
    EXPECT_EQ(backup_id(a), backup_id(b));

    // The id is the SHA-256 of device, path, time, the root's listing line and the log, joined by
    // '*'.
    const std::string text =
        "123456789*/home/ann/docs*2026-12-16 10:00:00*" + node_line(a.root) + "*note";
    EXPECT_EQ(backup_id(a), sha256(text));
    b.log = std::string("other");
    EXPECT_NE(backup_id(a), backup_id(b));
}

TEST(Utf8, InvalidBytesSurviveTheWideRoundTrip) {
    // The last two names are not valid UTF-8: stray bytes 0xff 0xfe, and a two-byte lead followed
    // by '(' and then nothing more. Both must come back byte for byte.
    const std::string names[] = {"plain", "数据", std::string("bad\xff\xfe name"),
                                 std::string("\xc3(", 2)};
    for (const std::string& name : names) EXPECT_EQ(rtl::to_utf8(rtl::from_utf8(name)), name);
    EXPECT_EQ(rtl::from_utf8("数据"), std::wstring(L"数据"));
}

TEST(Vos, StatPathReportsTypesWithoutFollowingLinks) {
    test::TempDir dir;
    dir.write("file", "12345");
    chmod(dir.file("file").c_str(), 0750);
    mkdir(dir.file("sub").c_str(), 0700);
    // "up" is a link to the temporary folder itself. Reporting it as a folder would mean the link
    // was followed.
    symlink(dir.path().c_str(), dir.file("up").c_str());
    // A FIFO is neither file, folder nor link, so it maps to `kNodeNone`. `stat_path` still
    // returns true for it.
    mkfifo(dir.file("fifo").c_str(), 0600);

    struct Case {
        const char* name;
        int32_t type;
    };
    for (const Case c : {Case{"file", kNodeFile}, Case{"sub", kNodeDir}, Case{"up", kNodeSymlink},
                         Case{"fifo", kNodeNone}}) {
        Node n;
        ASSERT_TRUE(stat_path(Env::posix(), dir.wide(c.name), n));
        EXPECT_EQ(n.type, c.type) << c.name;
    }
    Node f;
    stat_path(Env::posix(), dir.wide("file"), f);
    EXPECT_EQ(f.mode, 0750);
    // The size is the file's byte count, five for "12345".
    EXPECT_EQ(f.size, 5u);
    struct stat st {};
    stat(dir.file("file").c_str(), &st);
    // The mtime matches whole seconds of the file's modification time, with the nanoseconds
    // dropped.
    EXPECT_EQ(f.mtime, st.st_mtim.tv_sec);

    Node missing;
    try {
        stat_path(Env::posix(), dir.wide("nope"), missing);
        FAIL() << "stat_path of a missing path must throw";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), failed);
        EXPECT_EQ(e.os_code(), ENOENT);
        EXPECT_STREQ(e.file(), "src/platform/vos_posix.cc");  // the file that raised it
    }
}

TEST(Vos, ListDirectorySortsByteWiseAndFilters) {
    test::TempDir dir;
    for (const char* name : {"a", "B", "ab", ".hidden", "z.txt"}) dir.write(name, "");
    NodeList all;
    list_directory(Env::posix(), dir.path(), all);
    std::vector<std::string> names;
    for (const Node& n : all) names.push_back(n.name);
    // The order is plain byte order: '.' < 'B' < 'a', and "a" before "ab". Hidden names are listed
    // too.
    EXPECT_EQ(names, (std::vector<std::string>{".hidden", "B", "a", "ab", "z.txt"}));

    NodeList txt;
    list_directory(Env::posix(), dir.path(), txt, "*.txt");
    ASSERT_EQ(txt.size(), 1u);
    EXPECT_EQ(txt.front().name, "z.txt");

    NodeList none;
    // A folder that does not exist gives an empty list instead of an exception.
    list_directory(Env::posix(), dir.wide("missing"), none);
    EXPECT_TRUE(none.empty());
}

TEST(Vos, AppDataFolderFollowsTheEnvironment) {
    test::TempDir dir;
    const std::string saved = std::getenv("STOWBOX_HOME") ? std::getenv("STOWBOX_HOME") : "";
    setenv("STOWBOX_HOME", dir.file("home/deeper").c_str(), 1);
    // The variable's path is returned as given, and its missing parents "home" and then "deeper"
    // are created.
    EXPECT_EQ(vos::app_data_folder_native(), dir.file("home/deeper"));
    struct stat st {};
    ASSERT_EQ(stat(dir.file("home/deeper").c_str(), &st), 0);
    // The folder is created readable only by its owner.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    unsetenv("STOWBOX_HOME");
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    // Without the home variable, the folder is the program's named folder under the XDG config
    // folder.
    EXPECT_EQ(vos::app_data_folder_native(), dir.file("Stowbox"));
    unsetenv("XDG_CONFIG_HOME");
    setenv("STOWBOX_HOME", saved.c_str(), 1);
}

}  // namespace
}  // namespace backup
