// Exclusions: the glob patterns, cache folders, and a backup that applies
// them (and keeps them in its task settings for the service).
#include <algorithm>

#include "src/task/exclusion_rules.h"
#include "src/task/glob_pattern.h"
#include "tests/src/task/task_fixture.h"

namespace backup::test {
namespace {

TEST(GlobPattern, MatchesAsAShellWouldWithDoubleStarAcrossFolders) {
    struct Case {
        const char* pattern;
        const char* text;
        bool matches;
    } const cases[] = {
        {"*.tmp", "a.tmp", true},
        {"*.tmp", "a.tmpx", false},
        {"*.tmp", "sub/a.tmp", false},  // one star stays in its component
        {"sub/*.o", "sub/x.o", true},
        {"**/*.o", "x.o", true},  // "**/" may match no folder
        {"**/*.o", "a/b/c/x.o", true},
        {"build/**", "build/a/b", true},
        {"build/**", "builder/a", false},
        {"a?c", "abc", true},
        {"a?c", "a/c", false},
        {"[abc].txt", "b.txt", true},
        {"[!abc].txt", "b.txt", false},
        {"[a-c]x", "cx", true},
        {"[a-c]x", "dx", false},
        {"[unclosed", "[unclosed", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"", "", true},
        {"*", "", true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

TEST(ExclusionRules, PatternsMatchTheRelativePathOrTheName) {
    ExclusionRules rules;
    rules.patterns = {"*.log", "/top-only", "cache/", "docs/**/draft*"};
    struct Case {
        const char* relative;
        bool excluded;
    } const cases[] = {
        {"x.log", true},           {"deep/down/x.log", true},
        {"top-only", true},        {"sub/top-only", false},
        {"cache", true},           {"a/cache", true},
        {"docs/a/b/draft1", true}, {"other/docs/a/draft1", false},
        {"keep.txt", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rules.excludes_path(c.relative), c.excluded) << c.relative;
}

TEST(ExclusionRules, SurviveTheTaskSettingsAndKeepOtherElements) {
    BackupTask task("/data", rtl::U8String(), Task::Interval::every(3600));
    task.exclusions.patterns = {"*.tmp", "名字/**"};
    task.exclusions.exclude_caches = true;
    XmlNode node("task");
    task.save(node);
    task.exclusions.patterns = {"only-this"};
    task.save(node);  // saving again replaces the list
    const BackupTask loaded(node);
    EXPECT_EQ(loaded.exclusions.patterns, (std::vector<std::string>{"only-this"}));
    EXPECT_TRUE(loaded.exclusions.exclude_caches);
    EXPECT_EQ(loaded.local, "/data");
}

TEST(ExclusionRules, ExcludeFileSkipsBlankLinesAndComments) {
    TempDir dir;
    dir.write("list", "# comment\n*.tmp\r\n\nbuild/\n");
    EXPECT_EQ(read_exclude_file(dir.file("list")), (std::vector<std::string>{"*.tmp", "build/"}));
    EXPECT_THROW(read_exclude_file(dir.file("missing")), Exception);
}

class TaskExclusion : public TaskFixture {};

TEST_F(TaskExclusion, ExcludedEntriesAreNotStoredAndAreNotOmissions) {
    for (const char* folder : {"src/sub", "src/tagged", "src/marked", "src/bad-tag"})
        make_dir(folder);
    dir.write("src/keep.txt", "keep");
    dir.write("src/x.tmp", "tmp");
    dir.write("src/sub/y.tmp", "tmp");
    dir.write("src/tagged/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
    dir.write("src/tagged/big", "cache");
    dir.write("src/marked/.stowbox-exclude", "");
    dir.write("src/bad-tag/CACHEDIR.TAG", "not a signature");
    BackupTask task(path("src"), rtl::U8String(), Task::Interval{});
    task.exclusions.patterns = {"*.tmp"};
    task.exclusions.exclude_caches = true;
    RecordingListener listener;
    run_to_idle(task, repo, listener);
    ASSERT_EQ(task.result, ok);
    const Node root = task.outcome().record.root;
    std::vector<std::string> names;
    for (const Node& n : repo->read_listing(root.id)) names.push_back(n.name);
    EXPECT_EQ(names, (std::vector<std::string>{"bad-tag", "keep.txt", "sub"}));
    EXPECT_TRUE(repo->read_listing(child(root, "sub").id).empty());
    EXPECT_TRUE(task.summary().omissions.empty());
    std::vector<std::string> excluded = task.summary().excluded;
    std::sort(excluded.begin(), excluded.end());
    EXPECT_EQ(excluded, (std::vector<std::string>{path("src/marked"), path("src/sub/y.tmp"),
                                                  path("src/tagged"), path("src/x.tmp")}));
}

}  // namespace
}  // namespace backup::test
