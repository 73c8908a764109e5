// Exclusions: the glob patterns, cache folders, and a backup that applies
// them (and keeps them in its task settings for the service).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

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
        {"a/**/b", "a/b", true},
        {"a**b", "a/x/b", false},  // "**" inside a component is one "*"
        {"a**b", "axxb", true},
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
    // On failure the message names both the pattern and the text, so the failing row can be found.
    for (const Case& c : cases)
        EXPECT_EQ(glob_match(c.pattern, c.text), c.matches) << c.pattern << " vs " << c.text;
}

// Only a leading "/" anchors: every other pattern matches at any depth, also
// one holding a "/" (the README's `--exclude 'build/**'` on code/build/).
TEST(ExclusionRules, PatternsWithoutALeadingSlashMatchAtAnyDepth) {
    // Each row sets one pattern, a path relative to the backup root, and whether that path is a
    // folder. For example, "cache/" excludes a/cache only when it is a folder, and "/top-only"
    // matches only at the top level.
    struct Case {
        const char* pattern;
        const char* relative;
        bool is_folder;
        bool excluded;
    } const cases[] = {
        {"build", "build", true, true},
        {"build", "code/build", false, true},
        {"build", "code/builder", true, false},
        {"build/**", "code/build/x.o", false, true},
        {"build/**", "code/build/sub/y", false, true},
        {"build/**", "code/build", true, false},  // the folder stays, empty
        {"*.o", "a/b/c/x.o", false, true},
        {"**/cache/*", "a/cache/x", false, true},
        {"**/cache/*", "cache/x", false, true},
        {"**/cache/*", "a/cache/x/y", false, false},  // its folder x is left out already
        {"docs/**/draft*", "other/docs/a/draft1", false, true},
        {"cache/", "a/cache", true, true},
        {"cache/", "a/cache", false, false},  // a trailing "/" takes folders only
        {"cache//", "cache", false, false},
        {"/build/", "build", true, true},
        {"/build/", "build", false, false},
        {"/top-only", "top-only", false, true},
        {"/top-only", "sub/top-only", false, false},
        {"/build/**", "code/build/x.o", false, false},
        {"*.log", "keep.txt", false, false},
    };
    for (const Case& c : cases) {
        // A new rules object for each case, so patterns from earlier rows never add up.
        ExclusionRules rules;
        rules.patterns = {c.pattern};
        EXPECT_EQ(rules.excludes_path(c.relative, c.is_folder), c.excluded)
            << c.pattern << " vs " << c.relative << (c.is_folder ? " (folder)" : " (file)");
    }
}

// git is the reference: for each pattern, the files `git ls-files --others`
// keeps under the same pattern in a scratch tree must be those a walk keeps.
// Ours matches at any depth unless anchored, which gitignore spells "**/P"
// for a pattern holding a "/" (gitignore anchors those); "/P" is the same in
// both. A trailing "/" takes folders only, in both.
TEST(ExclusionRules, AgreeWithGitOnWhichFilesAreKept) {
    // The scratch tree. It includes names with a space, brackets, a star and a dot in a folder
    // name, so that escapes and the folder-only forms get tested.
    const std::vector<std::string> files = {
        "build/out.o",      "build/sub/x.txt",   "builder/out.txt",     "code/build/out.o",
        "code/build/s/k.c", "code/main.c",       "code/main.o",         "src/cache/blob",
        "src/cache/s/d.b",  "cache/top.bin",     "cache.txt",           "top.txt",
        "sub/top.txt",      "docs/a/b/draft1",   "docs/draft2",         "other/docs/a/draft3",
        "abc.txt",          "a/c.txt",           "a.log",               "b.log",
        "c.log",            "x/y",               "x/m/n/y",             "q/x/y",
        "deep/file",        "a/deep/file",       "aXXb",                "a/b/c",
        "[x]",              "x*",                "sub/build.o/in.txt",  "we ird/a b.o",
        "lib/cache",        "lib/build",         "one/two/draft4/f",
    };
    const char* const patterns[] = {
        "build",   "build/**",  "*.o",       "**/cache/*",  "/top.txt", "/build",    "top.txt",
        "docs/**/draft*", "a?c.txt", "[ab].log", "[!a].log", "sub/*.o",  "cache/",   "x/**/y",
        "**/deep", "*",         "a**b",      "a/**",        "build/*.o", "\\[x]",  "x\\*",
        "/x/y",    "**/x",      "we ird",    "*.O",       "build/",     "*.o/",    "/cache/",
        "**/draft*/", "docs/**/",
    };
    TempDir tree;
    for (const std::string& f : files) {
        std::filesystem::create_directories(std::filesystem::path(tree.file(f)).parent_path());
        tree.write(f, "x");
    }
    // tree.file("") gives the tree's own folder, where git runs.
    const std::string root = tree.file("");
    // The global and system git configs are switched off, so the user's own ignore settings cannot
    // change what git lists.
    const std::string git = "cd '" + root + "' && GIT_CONFIG_GLOBAL=/dev/null GIT_CONFIG_NOSYSTEM=1 git";
    // The tree becomes a fresh repository with nothing committed. Every file is then untracked and
    // subject to --exclude.
    ASSERT_EQ(std::system((git + " init -q .").c_str()), 0) << "git is needed (install-deps)";

    for (const char* pattern : patterns) {
        SCOPED_TRACE(pattern);
        const std::string p = pattern;
        const std::string for_git = p.front() == '/' || p.rfind("**/", 0) == 0 ? p : "**/" + p;
        // With -z, git separates the untracked files it keeps with NUL bytes, so names with spaces
        // come through whole.
        FILE* out = popen((git + " ls-files -z --others --exclude='" + for_git + "'").c_str(), "r");
        ASSERT_NE(out, nullptr);
        std::string listed;
        for (int c; (c = std::fgetc(out)) != EOF;) listed += static_cast<char>(c);
        // A nonzero status from pclose means git failed, and the comparison would then be
        // meaningless.
        ASSERT_EQ(pclose(out), 0);
        std::set<std::string> kept_by_git;
        // Each name ends with a NUL, so the loop takes the text before each NUL and stops once no
        // NUL is left.
        for (size_t at = 0, end; (end = listed.find('\0', at)) != std::string::npos; at = end + 1)
            kept_by_git.insert(listed.substr(at, end - at));

        ExclusionRules rules;
        rules.patterns = {p};
        std::set<std::string> kept;
        // The walk is imitated by testing each ancestor as a folder and then the whole path as a
        // file, stopping at the first one excluded. For example, with "build", "code/build/out.o"
        // is left out at "code/build".
        for (const std::string& f : files) {
            bool left_out = false;  // the walk never enters a folder left out
            // When no "/" is left, substr(0, npos) is the whole path, tested as a file. The break
            // then ends the loop.
            for (size_t slash = f.find('/'); !left_out; slash = f.find('/', slash + 1)) {
                left_out = rules.excludes_path(f.substr(0, slash), slash != std::string::npos);
                if (slash == std::string::npos) break;
            }
            if (!left_out) kept.insert(f);
        }
        EXPECT_EQ(kept, kept_by_git);
    }
}

// The patterns include a non-ASCII name. The second save into the same node must replace the list
// rather than append to it, while exclude_caches and the local path are kept.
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

// The comment line and the blank line are dropped, and the "\r" at the end of the CRLF line is
// removed. A missing file raises Exception instead of giving an empty list.
TEST(ExclusionRules, ExcludeFileSkipsBlankLinesAndComments) {
    TempDir dir;
    dir.write("list", "# comment\n*.tmp\r\n\nbuild/\n");
    EXPECT_EQ(read_exclude_file(dir.file("list")), (std::vector<std::string>{"*.tmp", "build/"}));
    EXPECT_THROW(read_exclude_file(dir.file("missing")), Exception);
}

class TaskExclusion : public TaskFixture {};

// x.tmp and sub/y.tmp are excluded by the pattern, tagged by its CACHEDIR.TAG contents, and marked
// by its marker file. bad-tag holds a tag file with other contents and is stored. Exclusions must
// not be counted as omissions.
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
    // sub is stored even though its only file was excluded, so its listing is empty.
    EXPECT_EQ(names, (std::vector<std::string>{"bad-tag", "keep.txt", "sub"}));
    EXPECT_TRUE(repo->read_listing(child(root, "sub").id).empty());
    EXPECT_TRUE(task.summary().omissions.empty());
    // Excluded entries are full paths, sorted here because the walk's order is not what is
    // checked. Only the folders tagged and marked are listed, not what they hold.
    std::vector<std::string> excluded = task.summary().excluded;
    std::sort(excluded.begin(), excluded.end());
    EXPECT_EQ(excluded, (std::vector<std::string>{path("src/marked"), path("src/sub/y.tmp"),
                                                  path("src/tagged"), path("src/x.tmp")}));
}

}  // namespace
}  // namespace backup::test
