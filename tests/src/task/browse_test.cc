/*
 * Checks the browsing helpers against backups made through the task fixture: listing the versions
 * and sources a device has, picking a version by time or id prefix, reading folder entries and
 * walking paths down a stored tree, and searching stored names across every backup. The
 * two_versions helper makes two backups of one source in which only a.txt changes, and most tests
 * start from it. Standalone tests pin down the name pattern rules, the relative-day suffixes and
 * the size format with tables of cases.
 */
#include "src/browse/browse.h"

#include <ctime>

#include "src/browse/name_search.h"
#include "src/browse/relative_day.h"
#include "src/browse/size_format.h"
#include "tests/src/task/task_fixture.h"

namespace backup::test {
namespace {

// Fixture whose first and second hold the records of the two backups two_versions makes, for the
// tests to compare results against.
class TaskBrowse : public TaskFixture {
  protected:
    // Two versions of src: a.txt changes, sub/b.txt stays.
    void two_versions() {
        make_dir("src/sub");
        dir.write("src/a.txt", "alpha");
        dir.write("src/sub/b.txt", "beta");
        first = backup(path("src")).outcome.record;
        dir.write("src/a.txt", "alpha, second");
        // Moving a.txt's modification time 5 seconds on makes the changed file show a new time as
        // well as a new size, so the second backup records a new version of it.
        set_mtime(path("src/a.txt"), mtime_of(path("src/a.txt")) + 5);
        second = backup(path("src")).outcome.record;
        // Distinct record ids show the second backup was not folded into the first.
        ASSERT_NE(first.id, second.id);
    }

    // The device every backup made here is recorded under; versions_of, sources_of and find_names
    // look backups up by it.
    const rtl::U8String device = rtl::U8String("100000001");
    BackupInfo first, second;
};

TEST_F(TaskBrowse, VersionsOfASourceOrOfAPathInsideIt) {
    two_versions();
    const auto versions = versions_of(*repo, device, rtl::U8String(path("src")));
    ASSERT_EQ(versions.size(), 2u);
    EXPECT_EQ(latest_version(versions)->id, second.id);

    // For a path inside the source each version comes back narrowed to that entry: the root
    // becomes the b.txt file node, and since b.txt never changed both carry the id of its content
    // "beta".
    const auto inside = versions_of(*repo, device, rtl::U8String(path("src/sub/b.txt")));
    ASSERT_EQ(inside.size(), 2u);
    for (const BackupInfo& v : inside) {
        EXPECT_EQ(v.root.type, kNodeFile);
        EXPECT_EQ(v.root.id, content_id("beta"));
    }
    // A path that no version holds and a device with no backups both give an empty list rather
    // than an error.
    EXPECT_TRUE(versions_of(*repo, device, rtl::U8String(path("src/nothing"))).empty());
    EXPECT_TRUE(versions_of(*repo, rtl::U8String("999"), rtl::U8String(path("src"))).empty());
    EXPECT_EQ(sources_of(*repo, device), std::vector<rtl::U8String>{rtl::U8String(path("src"))});
}

TEST_F(TaskBrowse, PickAVersionByTimeOrByTheStartOfItsId) {
    two_versions();
    const auto versions = versions_of(*repo, device, rtl::U8String(path("src")));
    // An exact time text picks the version made at that time.
    EXPECT_EQ(pick_version(versions, first.time.view())->id, first.id);
    // Eight hex digits of the id are enough to single out one of the two versions.
    EXPECT_EQ(pick_version(versions, to_hex(second.id).substr(0, 8))->id, second.id);
    // Ten upper-case hex digits still match, so the prefix is compared without regard to case.
    std::string upper = to_hex(second.id).substr(0, 10);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(pick_version(versions, upper)->id, second.id);
    EXPECT_FALSE(pick_version(versions, to_hex(second.id).substr(0, 5)));  // too short to name one
    // A well-formed time that no version has picks nothing.
    EXPECT_FALSE(pick_version(versions, "2000-01-01 00:00:00"));
    // latest_version of an empty list is empty too.
    EXPECT_FALSE(latest_version({}));
}

TEST_F(TaskBrowse, FolderEntriesCarryTheirSizesAndPathsLeadDown) {
    two_versions();
    // a.txt comes first; its size 13 is the length of its second content, "alpha, second".
    const NodeList entries = folder_entries(*repo, second.root);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries.front().name, "a.txt");
    EXPECT_EQ(entries.front().size, 13u);
    EXPECT_EQ(entries.back().name, "sub");

    Node node = second.root;
    // descend walks the path from node and, on success, leaves node at the entry reached, here
    // b.txt with its content id.
    ASSERT_EQ(descend(*repo, node, "sub/b.txt"), ok);
    EXPECT_EQ(node.id, content_id("beta"));
    node = second.root;
    // Leading and trailing slashes are ignored: "/sub/" ends on the folder sub.
    EXPECT_EQ(descend(*repo, node, "/sub/"), ok);
    EXPECT_EQ(node.name, "sub");
    node = second.root;
    // A file has no children, so a path that goes on past a.txt is not_found.
    EXPECT_EQ(descend(*repo, node, "a.txt/deeper"), not_found);
    EXPECT_EQ(descend(*repo, node, "SUB"), not_found);  // names are compared exactly
}

// Four backups of one folder: b1 stores zebra.txt new, b2 changes other.txt,
// b3 changes neither (a new note only), b4 changes zebra.txt.
TEST_F(TaskBrowse, NameSearchFindsAFileInEveryBackupThatHoldsIt) {
    make_dir("src");
    dir.write("src/zebra.txt", "zebra one");
    dir.write("src/other.txt", "other one");
    std::vector<BackupInfo> made;
    // Runs one backup with the given note and keeps its record; b3 changes no file, so it must
    // still count as changed through its note alone.
    auto backup_with_note = [&](const char* note) {
        BackupTask task(path("src"), rtl::U8String(note), Task::Interval{});
        RecordingListener listener;
        run_to_idle(task, repo, listener);
        ASSERT_TRUE(task.outcome().changed) << note;
        made.push_back(task.outcome().record);
    };
    backup_with_note("b1");
    dir.write("src/other.txt", "other two, longer");
    backup_with_note("b2");
    backup_with_note("b3");
    dir.write("src/zebra.txt", "zebra two, longer");
    backup_with_note("b4");
    // Every one of the four backups holds zebra.txt, so versions_of finds four versions of it.
    ASSERT_EQ(versions_of(*repo, device, rtl::U8String(path("src/zebra.txt"))).size(), 4u);

    // Each name is found once per backup, in the order the backups were made, under its full path,
    // whether or not its content changed in that backup.
    for (const char* name : {"zebra.txt", "other.txt"}) {
        SCOPED_TRACE(name);
        std::vector<FoundName> hits;
        ASSERT_TRUE(find_names(*repo, device, NamePattern(name), [&](const FoundName& hit) {
            hits.push_back(hit);
            return true;
        }));
        ASSERT_EQ(hits.size(), 4u);
        for (size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(hits[i].backup, made[i].id);
            EXPECT_EQ(hits[i].time, made[i].time);
            EXPECT_EQ(hits[i].path, path("src/") + name);
        }
    }
    std::vector<Id> zebra_contents;
    // The pattern "zebra" matches zebra.txt only; the node of each hit carries the content that
    // backup stored: the first content for b1 to b3, the new one for b4.
    find_names(*repo, device, NamePattern("zebra"), [&](const FoundName& hit) {
        zebra_contents.push_back(hit.node.id);
        return true;
    });
    const Id one = content_id("zebra one"), two = content_id("zebra two, longer");
    EXPECT_EQ(zebra_contents, (std::vector<Id>{one, one, one, two}));

    int seen = 0;
    // The callback returns false on its third call (++seen is 3 and 3 < 3 fails), so the search
    // stops there and find_names reports false.
    EXPECT_FALSE(
        find_names(*repo, device, NamePattern("txt"), [&](const FoundName&) { return ++seen < 3; }));
    EXPECT_EQ(seen, 3);
}

// A folder stored unchanged is met again, here also at a second place: each
// backup reports the matches below it under the path it has there.
TEST_F(TaskBrowse, NameSearchReportsAnUnchangedFolderUnderEachOfItsPaths) {
    make_dir("src/a/deep");
    dir.write("src/a/deep/zebra.txt", "zebra");
    dir.write("src/a/deep/plain", "plain");
    const BackupInfo one = backup(path("src")).outcome.record;
    // Copying a into b and giving the copies the originals' modification times lets the second
    // backup store b/deep as the very folder a/deep already is.
    std::filesystem::copy(path("src/a"), path("src/b"), std::filesystem::copy_options::recursive);
    for (const char* copied : {"src/b/deep/zebra.txt", "src/b/deep/plain", "src/b/deep"})
        set_mtime(path(copied), mtime_of(path(std::string(copied).replace(4, 1, "a"))));
    const BackupInfo two = backup(path("src")).outcome.record;
    // Both deep folders share one stored id, which is the case the search must report under each
    // of its paths.
    ASSERT_EQ(child(child(two.root, "a"), "deep").id, child(child(two.root, "b"), "deep").id);

    std::vector<std::pair<std::string, Id>> hits;
    // "e" matches deep and zebra.txt but not plain, a, b or src; hits come backup by backup, and
    // within the second backup a's copy before b's.
    ASSERT_TRUE(find_names(*repo, device, NamePattern("e"), [&](const FoundName& hit) {
        hits.emplace_back(hit.path, hit.backup);
        return true;
    }));
    const std::vector<std::pair<std::string, Id>> expected = {
        {path("src/a/deep"), one.id},           {path("src/a/deep/zebra.txt"), one.id},
        {path("src/a/deep"), two.id},           {path("src/a/deep/zebra.txt"), two.id},
        {path("src/b/deep"), two.id},           {path("src/b/deep/zebra.txt"), two.id},
    };
    EXPECT_EQ(hits, expected);
}

TEST(TaskNamePattern, WildcardsStayInsideTheLastComponent) {
    struct Case {
        const char* name;
        const char* path;
        bool matches;
    };
    // The cases show a pattern matches anywhere inside the last component, ignoring case, with *
    // and ? never crossing a slash, ? taking exactly one character, and dots, plus signs,
    // brackets, parentheses and backslashes taken literally.
    const Case cases[] = {
        {"a.txt", "/x/data.txt.bak", true},  // contained in the last component
        {"ata.txt", "/x/data.txt.bak", true},
        {"b.txt", "/x/data.txt.bak", false},
        {"a.txt", "/a.txt/y", false},
        {"a.txt", "/x\\y\\A.TXT", true},
        {"a*b", "/x/a\\b", true},  // a backslash is part of a name
        {"we?ird", "/x/we\\ird", true},
        {"a*b", "/x/a/b", false},
        {"a.txt", "/x/aXtxt", false},  // the dot is literal
        {"re*me", "/d/README.md", true},
        {"re*me", "/d/re/me", false},
        {"a?c", "/d/abc", true},
        {"a?c", "/d/ac", false},
        {"a+b", "/d/a+b.txt", true},
        {"a+b", "/d/aab.txt", false},
        {"[x", "/d/[x]", true},
        {"(1)", "/d/copy (1).doc", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.path);
        EXPECT_EQ(NamePattern(c.name).matches(c.path), c.matches);
    }
}

TEST(TaskNamePattern, EmptyNamesAndForbiddenCharactersAreRefused) {
    // Returns the error text of a refused pattern, or "accepted" when construction does not throw.
    auto refusal = [](const char* name) -> std::string {
        try {
            NamePattern pattern(name);
        } catch (const PatternError& e) {
            return e.what();
        }
        return "accepted";
    };
    // English, as no catalogue is chosen; on Linux only "/" (and NUL) cannot be in a name.
    EXPECT_EQ(refusal(""), "Enter the name of the file to find first!");
    for (const char* name : {"a/b", "/"})
        EXPECT_EQ(refusal(name), "The name to search for cannot contain these characters:\n/ NUL")
            << name;
    // Characters that other systems forbid in names, such as a colon, a pipe or angle brackets,
    // pass here.
    for (const char* name : {"plain", "a:b", "a\\b", "\"", "<", ">", "x|y"})
        EXPECT_EQ(refusal(name), "accepted") << name;
}

// Now: Saturday 2026-12-19 15:00 local time. English, as no catalogue is chosen.
TEST(TaskRelativeDay, SuffixesFollowDaysAndMondayToSundayWeeks) {
    // A fixed now keeps the expected suffixes independent of the day the test runs.
    std::tm now_tm{};
    now_tm.tm_year = 2026 - 1900, now_tm.tm_mon = 11, now_tm.tm_mday = 19, now_tm.tm_hour = 15;
    // tm_isdst -1 lets mktime decide whether daylight saving applies at that local time.
    now_tm.tm_isdst = -1;
    const std::time_t now = std::mktime(&now_tm);
    struct Case {
        const char* time;
        const char* suffix;
    };
    // On the same day, before noon is morning and from noon on afternoon; the two days before are
    // named as such; earlier days of the current Monday-to-Sunday week get their weekday, days of
    // the week before get "last" and a weekday, and older days or unparsable text get nothing.
    const Case cases[] = {
        {"2026-12-19 09:30:00", " (morning)"},
        {"2026-12-19 12:00:00", " (afternoon)"},
        {"2026-12-19 15:00:00", ""},  // not earlier than now
        {"2026-12-20 10:00:00", ""},
        {"2026-12-18 23:59:59", " (yesterday)"},
        {"2026-12-17 00:00:00", " (the day before yesterday)"},
        {"2026-12-14 08:00:00", " (Monday)"},
        {"2026-12-13 20:00:00", " (last Sunday)"},
        {"2026-12-09 10:00:00", " (last Wednesday)"},
        {"2026-12-07 10:00:00", " (last Monday)"},
        {"2026-12-06 10:00:00", ""},
        {"not a time", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(relative_day_suffix(c.time, now), c.suffix) << c.time;
}

TEST(TaskSizeFormat, UnitsChangeBeforeTheRoundedValueReachesAThousand) {
    struct Case {
        uint64_t bytes;
        const char* text;
    };
    // Below 10 two decimals show, below 100 one, above none; once rounding would reach 1000 the
    // next unit of 1024 is used: 1023487 / 1024 = 999.499 shows 999K, but 1023488 / 1024 = 999.5
    // would round to 1000, so it becomes 1023488 / 1048576 = 0.976, shown as 0.98M.
    const Case cases[] = {
        {0, "0B"},
        {999, "999B"},
        {1000, "0.98K"},
        {10234, "9.99K"},
        {10235, "10.0K"},
        {102348, "99.9K"},
        {102349, "100K"},
        {1023487, "999K"},
        {1023488, "0.98M"},
        {10480516, "9.99M"},
        {10480517, "10.0M"},
        {1048051711, "999M"},
        {1048051712, "0.98G"},
        {10732049530, "9.99G"},
        {10732049531, "10.0G"},
        {1073204953087, "999G"},
        {1073204953088, "0.98T"},
        {109896187196210, "99.9T"},
        {109896187196211, "100T"},
        {uint64_t{1} << 60, "1048576T"},
    };
    // The largest case shows T is the last unit: 2 to the 60 bytes is 2 to the 20, that is
    // 1048576, terabytes, printed whole.
    for (const Case& c : cases) EXPECT_EQ(format_size(c.bytes), c.text) << c.bytes;
}

}  // namespace
}  // namespace backup::test
