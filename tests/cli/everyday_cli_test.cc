// stowbox-cli as a user meets it day to day: searches across backups, the
// exclusion patterns, a dry run that tells what the backup would, the
// priority of a command in the foreground, and the small texts around them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <thread>
#include <tuple>

#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

// Fixture for the everyday command-line tests; it adds text and file helpers to CliHarness, and
// only read_machine runs the program itself.
class EverydayCli : public test::CliHarness {
  protected:
    // Parent folders are made first, so one call can place a deep file such as data +
    // "/code/build/sub/y.txt"; the ofstream truncates, so writing an existing path replaces its
    // content, which the tests rely on to change a file between backups.
    static void write(const std::string& path, const std::string& content) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // Keeps every whole line that contains part, in input order and with duplicates; getline also
    // yields a last line that has no trailing newline.
    static std::vector<std::string> lines_with(const std::string& text, const std::string& part) {
        std::vector<std::string> found;
        std::istringstream in(text);
        for (std::string line; std::getline(in, line);)
            if (line.find(part) != std::string::npos) found.push_back(line);
        return found;
    }
    // Takes the digits after "machine:" and one or more spaces in the identity output; on no match
    // the EXPECT records a failure but an empty string is returned, so the caller carries on
    // instead of aborting.
    std::string read_machine() {
        const std::string out = ok_cli({"identity"}).out;
        std::smatch m;
        EXPECT_TRUE(std::regex_search(out, m, std::regex("machine: +([0-9]+)"))) << out;
        return m.size() > 1 ? m[1].str() : "";
    }
    // The next search starts at at + 1, so overlapping matches count: "aa" occurs twice in "aaa".
    static size_t count_of(const std::string& text, const std::string& part) {
        size_t n = 0;
        for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
            ++n;
        return n;
    }
};

// b1: zebra.txt new; b2: other.txt changed; b3: nothing changed (a note
// only); b4: zebra.txt changed. Each name is in all four backups.
TEST_F(EverydayCli, FindListsEveryBackupThatHoldsTheFile) {
    ok_cli({"init", repo});
    write(data + "/zebra.txt", "zebra one");
    write(data + "/other.txt", "other one");
    ok_cli({"backup", data, "--note", "b1"});
    write(data + "/other.txt", "other two, longer");
    ok_cli({"backup", data, "--note", "b2"});
    ok_cli({"backup", data, "--note", "b3"});
    write(data + "/zebra.txt", "zebra two, longer");
    ok_cli({"backup", data, "--note", "b4"});
    // All four backups hold zebra.txt, including b3 where nothing changed, so versions reports
    // four ids.
    EXPECT_EQ(count_of(ok_cli({"versions", data + "/zebra.txt", "--json"}).out, "\"id\""), 4u);

    for (const char* name : {"zebra.txt", "other.txt"}) {
        const std::string json = ok_cli({"find", name, "--json"}).out;
        // The pattern is a prefix of the path field, so it matches once per backup entry for that
        // name; four entries are expected, one per backup.
        EXPECT_EQ(count_of(json, "\"path\": \"" + data + "/" + name), 4u) << json;
        std::set<std::string> backups;  // four distinct ones
        // A backup id is 64 lowercase hex characters; collecting them in a set proves the four
        // entries come from four different backups, not one repeated.
        const std::regex id("\"backup\": \"([0-9a-f]{64})\"");
        for (std::sregex_iterator it(json.begin(), json.end(), id), end; it != end; ++it)
            backups.insert((*it)[1]);
        EXPECT_EQ(backups.size(), 4u) << json;
        // Without --json each hit is the full path on a line of its own.
        EXPECT_EQ(count_of(ok_cli({"find", name}).out, data + "/" + name + "\n"), 4u) << name;
    }
}

// The README's example: `--exclude 'build/**'` empties every build folder,
// however deep; the dry run and the backup agree on it.
TEST_F(EverydayCli, AnUnanchoredPatternLeavesOutMatchesAtAnyDepth) {
    ok_cli({"init", repo});
    write(data + "/code/build/x.o", "object");
    write(data + "/code/build/sub/y.txt", "generated");
    write(data + "/code/main.c", "int main;");
    write(data + "/build/top.o", "object");
    write(data + "/keep/cache/a", "cached");
    write(data + "/cache/b", "cached");
    write(data + "/notes.o.txt", "kept");
    const std::vector<std::string> excludes = {"--exclude", "build/**", "--exclude",
                                               "**/cache/*"};
    // -v comes before the subcommand; with it the dry run prints kept entries as well as excluded
    // ones.
    std::vector<std::string> dry = {"-v", "backup", data, "--dry-run"};
    dry.insert(dry.end(), excludes.begin(), excludes.end());
    const Outcome preview = ok_cli(dry);
    std::vector<std::string> real = {"backup", data};
    real.insert(real.end(), excludes.begin(), excludes.end());
    ok_cli(real);
    // code/build itself is still stored as a folder, since only what lies under it matches; its
    // listing must show neither x.o nor sub.
    const std::string stored = ok_cli({"ls", data, "latest", "code/build"}).out;
    EXPECT_EQ(stored.find("x.o"), std::string::npos) << stored;
    EXPECT_EQ(stored.find("sub"), std::string::npos) << stored;
    const std::string root = ok_cli({"ls", data, "latest"}).out;
    // notes.o.txt sits in no excluded folder and must be kept.
    EXPECT_NE(root.find("notes.o.txt"), std::string::npos) << root;
    // ls indents entries by two spaces, so "  a\n" is the entry a inside keep/cache.
    EXPECT_EQ(ok_cli({"ls", data, "latest", "keep/cache"}).out.find("  a\n"), std::string::npos);

    // Each excluded entry appears in the preview as "excluded: " followed by its full path; for
    // code/build/sub the folder itself is named.
    for (const char* gone : {"/code/build/x.o", "/code/build/sub", "/build/top.o",
                             "/keep/cache/a", "/cache/b"}) {
        EXPECT_NE(preview.out.find("excluded: " + data + gone + "\n"), std::string::npos)
            << gone << "\n"
            << preview.out;
    }
    // Kept entries are printed as bare paths, folders with a trailing slash, so code/build/ is
    // reported as kept.
    EXPECT_NE(preview.out.find(data + "/code/main.c\n"), std::string::npos) << preview.out;
    EXPECT_NE(preview.out.find(data + "/code/build/\n"), std::string::npos) << preview.out;
}

// What a user cannot read: the dry run names it exactly as the backup does
// and exits 3 as the backup does. As root the program runs as nobody.
TEST_F(EverydayCli, DryRunReportsTheBackupsOmissionsAndExitStatus) {
    // As root, permission bits would not block reads, so each command runs as uid and gid 65534 to
    // make the chmod 0 below take effect.
    if (geteuid() == 0) prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    write(data + "/b.txt", "beta");
    write(data + "/a.txt", "alpha");
    write(data + "/sub/c.txt", "gamma");
    write(data + "/locked.txt", "secret");
    write(data + "/closed/inside.txt", "x");
    ASSERT_EQ(mkfifo((data + "/pipe").c_str(), 0600), 0);
    // Everything under the temp folder is given to that user so it can create the repository and
    // read the readable data; lchown changes symlinks themselves.
    if (geteuid() == 0) {
        for (const auto& e : fs::recursive_directory_iterator(dir.path()))
            ASSERT_EQ(lchown(e.path().c_str(), 65534, 65534), 0);
        // The recursive iterator does not yield the top folder, so it is changed separately.
        ASSERT_EQ(lchown(dir.path().c_str(), 65534, 65534), 0);
    }
    chmod((data + "/locked.txt").c_str(), 0);
    chmod((data + "/closed").c_str(), 0);
    // init runs after the ownership change, under the same prefix, so the repository belongs to
    // the user that backs up.
    ok_cli({"init", repo});

    // All three runs happen while closed is unreadable; its mode is restored right after so the
    // temp folder can be cleaned up.
    const Outcome quiet_dry = cli({"backup", data, "--dry-run"});
    const Outcome listed_dry = cli({"-v", "backup", data, "--dry-run"});
    const Outcome real = cli({"backup", data});
    chmod((data + "/closed").c_str(), 0700);
    EXPECT_EQ(real.status, 3) << real.out;
    EXPECT_EQ(quiet_dry.status, 3) << quiet_dry.out;
    EXPECT_EQ(listed_dry.status, 3) << listed_dry.out;
    const std::vector<std::string> left_out = lines_with(real.out, "left out: ");
    std::set<std::string> expected(left_out.begin(), left_out.end());
    // Three distinct left-out lines are expected: the pipe, locked.txt and the closed folder.
    ASSERT_EQ(expected.size(), 3u) << real.out;  // the pipe, the file, the folder
    for (const Outcome* dry : {&quiet_dry, &listed_dry}) {
        const std::vector<std::string> said = lines_with(dry->out, "left out: ");
        EXPECT_EQ(std::set<std::string>(said.begin(), said.end()), expected) << dry->out;
        // The three stored files are a.txt, b.txt and sub/c.txt; the three left-out entries are
        // not counted among them.
        EXPECT_NE(dry->out.find("would store 3 files, 2 folders, 0 links"), std::string::npos)
            << dry->out;
        EXPECT_NE(dry->out.find("3 left out"), std::string::npos) << dry->out;
    }
    // Entries only with -v, in order: names sorted, a folder before its entries.
    EXPECT_EQ(quiet_dry.out.find(data + "/a.txt"), std::string::npos) << quiet_dry.out;
    // Lines holding a data path but no ": " are entry lines, since the summary and left-out lines
    // contain ": "; everything before the first slash is dropped so only the path is compared.
    std::vector<std::string> entries;
    for (const std::string& line : lines_with(listed_dry.out, data + "/"))
        if (line.find(": ") == std::string::npos) entries.push_back(line.substr(line.find('/')));
    EXPECT_EQ(entries, (std::vector<std::string>{data + "/a.txt", data + "/b.txt", data + "/sub/",
                                                 data + "/sub/c.txt"}))
        << listed_dry.out;

    // A source that cannot be read at all fails the backup: so the dry run.
    chmod((data + "/closed").c_str(), 0);
    // Here the source folder itself cannot be read, so both runs must fail with status 1 rather
    // than report a partial backup with 3.
    const Outcome whole_dry = cli({"backup", data + "/closed", "--dry-run"});
    const Outcome whole = cli({"backup", data + "/closed"});
    chmod((data + "/closed").c_str(), 0700);
    EXPECT_EQ(whole.status, 1) << whole.out;
    EXPECT_EQ(whole_dry.status, 1) << whole_dry.out;
}

// Reads each thread's nice value (field 19 of /proc/PID/task/TID/stat) and
// its I/O priority.
std::vector<std::pair<int, int>> thread_priorities(pid_t pid) {
    // The error_code overload makes a process that has already exited yield an empty list instead
    // of throwing.
    std::vector<std::pair<int, int>> found;
    std::error_code ec;
    for (const auto& t : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream in(t.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(in)), {});
        // rfind is used because the thread name in parentheses may itself contain ')'.
        const size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        // Skipping ") " leaves the state field, the third, at the front.
        std::istringstream fields(stat.substr(close + 2));
        std::string field;
        // Each successful read advances the count, so when it reaches 19 the variable field holds
        // field 19; if the stream ends earlier the thread is skipped.
        int read = 2;  // the fields after ")" start at the third
        while (read < 19 && fields >> field) ++read;
        if (read < 19) continue;  // the thread ended while being read
        const int tid = std::stoi(t.path().filename().string());
        // With which set to 1, ioprio_get asks about the single thread with this id and returns
        // its encoded I/O class and level, or -1 on error.
        const int io = static_cast<int>(syscall(SYS_ioprio_get, 1, tid));
        found.emplace_back(std::stoi(field), io);
    }
    return found;
}

// A backup in the foreground runs every thread at the priority it was
// started with; --low-priority gives nice 19 and the lowest best-effort I/O.
TEST_F(EverydayCli, AForegroundCommandRunsAtNormalPriorityUnlessAskedLow) {
    ok_cli({"init", repo});
    fs::create_directories(data);
    const std::string big = data + "/big.bin";
    { std::ofstream(big, std::ios::binary).put('x'); }
    // 8 << 30 is 8589934592 bytes; the file is sparse, so it costs no disk space, yet reading it
    // keeps the backup busy long enough to inspect.
    fs::resize_file(big, uint64_t{8} << 30);  // sparse: reading it takes long
    // getpriority can return -1 as a real nice value, so errno is cleared before the call.
    errno = 0;
    const int own_nice = getpriority(PRIO_PROCESS, 0);
    // The test's own nice must be below 19, or the default and low-priority runs could not be told
    // apart.
    ASSERT_LT(own_nice, 19);
    // The class sits above bit 13 and the level in the low bits: 2 << 13 is 16384, and OR 7 gives
    // 16391.
    constexpr int kLowestBestEffort = (2 << 13) | 7;
    for (const bool low : {false, true}) {
        SCOPED_TRACE(low ? "--low-priority" : "default");
        const pid_t child =
            low ? spawn({"--threads", "3", "--low-priority", "backup", data}, "/dev/null")
                : spawn({"--threads", "3", "backup", data}, "/dev/null");
        // The workers are running once the large file is open.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        bool reading = false;
        // The loop polls every 2 ms, for at most 60 s, until one of the child's descriptors points
        // at big.bin.
        while (!reading && std::chrono::steady_clock::now() < deadline) {
            std::error_code ec;
            for (const auto& fd :
                 fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec))
                if (fs::read_symlink(fd.path(), ec) == big) reading = true;
            if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        ASSERT_TRUE(reading);
        // Priorities are read while the workers are still running, before SIGINT stops the backup.
        const auto threads = thread_priorities(child);
        kill(child, SIGINT);
        int status = 0;
        // waitpid reaps the child so the next round starts without it.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        EXPECT_GE(threads.size(), 5u);  // main, signals, scheduler, run, 3 workers
        for (const auto& [nice, io] : threads) {
            // By default every thread keeps the nice value inherited from the test process.
            EXPECT_EQ(nice, low ? 19 : own_nice);
            if (low)
                EXPECT_EQ(io, kLowestBestEffort);
            else
                EXPECT_NE(io, kLowestBestEffort);
        }
    }
}

// The small things: a link's target, --machine on ls, an unknown option
// after a path, JSON on a refusal, singular counts, a relative --to.
TEST_F(EverydayCli, DetailsOfTheCommandLine) {
    // Changing into the temp folder makes the relative paths "one" and "copy" resolve inside it.
    prefix = "cd " + test::shell_quote(dir.path()) + " && ";
    ok_cli({"init", repo});
    write(data + "/docs/reports/r.txt", "report");
    write(data + "/notes.txt", "notes");
    ASSERT_EQ(symlink("docs/reports", (data + "/link-to-reports").c_str()), 0);
    const Outcome made = ok_cli({"backup", data});
    // The two files are r.txt and notes.txt, and the link is link-to-reports; the next backup
    // checks the singular forms "1 file, 1 folder".
    EXPECT_NE(made.out.find("2 files, 3 folders, 1 link:"), std::string::npos) << made.out;
    write(dir.file("one/a"), "a");
    const Outcome single = ok_cli({"backup", "one"});
    EXPECT_NE(single.out.find("1 file, 1 folder, 0 links:"), std::string::npos) << single.out;

    const std::string listing = ok_cli({"ls", data, "latest"}).out;
    EXPECT_NE(listing.find("  link-to-reports -> docs/reports\n"), std::string::npos) << listing;
    const std::string json = ok_cli({"ls", data, "latest", "--json"}).out;
    // A link's size is the length of its target: "docs/reports" is 4 + 1 + 7 = 12 characters.
    EXPECT_NE(json.find("\"type\": \"link\", \"size\": 12, "), std::string::npos) << json;
    EXPECT_NE(json.find("\"target\": \"docs/reports\"}"), std::string::npos) << json;
    const std::string machine = read_machine();
    // --machine and --device both select the same backups; giving both at once is a usage error,
    // status 2.
    for (const char* option : {"--machine", "--device"})
        EXPECT_NE(ok_cli({"ls", option, machine}).out.find(data), std::string::npos) << option;
    EXPECT_EQ(cli({"ls", "--machine", machine, "--device", "999"}).status, 2);

    struct Case {
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    // Status 2 marks a usage mistake and 1 a failed command; an unknown option is caught even
    // after a path or --dry-run. The first sync needs --create, and the second finds nothing left
    // to copy, so the order matters.
    const Case cases[] = {
        {{"backup", "data", "--exlude", "x"}, 2, "unknown option --exlude"},
        {{"backup", "data", "--dry-run", "--exlude", "x"}, 2, "unknown option --exlude"},
        {{"forget", "--json", "0000000000"}, 1, "{\"error\": \"no backup id starts with"},
        {{"forget", "not-hex", "--json"}, 2, "{\"error\": \"'not-hex' is not the start"},
        {{"forget", "--json"}, 2, "\"usage\": true}"},
        {{"sync", "--to", "copy", "--create"}, 0, "backups copied"},
        {{"sync", "--to", "copy"}, 0, "0 backups copied"},
    };
    for (const Case& c : cases) {
        const Outcome o = cli(c.words);
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        EXPECT_EQ(o.status, c.status) << words << "\n" << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << words << "\n" << o.out;
    }
    EXPECT_TRUE(fs::exists(dir.file("copy/backup.db")));

    // LANGUAGE selects the Chinese catalog, read from the test catalog folder; "one" now holds a
    // and b, so two files are counted.
    prefix = std::string("LANG=C.UTF-8 LANGUAGE=zh_CN STOWBOX_LOCALEDIR=") +
             STOWBOX_LOCALEDIR_FOR_TESTS + " ";
    write(dir.file("one/b"), "b");
    const Outcome chinese = ok_cli({"backup", dir.file("one")});
    EXPECT_NE(chinese.out.find("2 个文件, 1 个文件夹, 0 个链接"), std::string::npos) << chinese.out;
}

}  // namespace
}  // namespace backup

namespace backup {
namespace {

// As root a backup keeps owners and attributes unless told not to; the two
// options together are a usage mistake.
TEST_F(EverydayCli, OwnersAreKeptByDefaultAsRootAndOnlyThen) {
    // Handing a file to another owner needs root, so the test is skipped otherwise.
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    ok_cli({"init", repo});
    write(data + "/owned.txt", "owned");
    ASSERT_EQ(chown((data + "/owned.txt").c_str(), 1234, 5678), 0);
    ASSERT_EQ(setxattr((data + "/owned.txt").c_str(), "user.tag", "x", 1, 0), 0);
    // Restores the latest backup into target and returns the owner, group and size of user.tag;
    // getxattr gives 1 when the one-byte tag came back and -1 when it is missing.
    auto restored_owner = [&](const std::string& target) {
        ok_cli({"restore", data, "--to", target});
        struct stat st {};
        EXPECT_EQ(stat((target + "/data/owned.txt").c_str(), &st), 0);
        char tag[8];
        const ssize_t got = getxattr((target + "/data/owned.txt").c_str(), "user.tag", tag, 8);
        return std::make_tuple(st.st_uid, st.st_gid, got);
    };
    ok_cli({"backup", data});
    EXPECT_EQ(restored_owner(dir.file("kept")), std::make_tuple(uid_t{1234}, gid_t{5678}, ssize_t{1}));
    ok_cli({"backup", data, "--no-keep-owners"});
    // Without kept owners, the restored file belongs to root, the user running the restore, and
    // carries no attribute.
    EXPECT_EQ(restored_owner(dir.file("plain")), std::make_tuple(uid_t{0}, gid_t{0}, ssize_t{-1}));
    // Asking to keep and not keep owners at once is refused as a usage error, status 2.
    EXPECT_EQ(cli({"backup", data, "--keep-owners", "--no-keep-owners"}).status, 2);
}

}  // namespace
}  // namespace backup
