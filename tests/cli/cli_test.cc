// stowbox-cli end to end, as a user runs it, on real folders.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <thread>

#include "src/config/identity_file.h"
#include "src/crypto/sha.h"
#include "src/platform/folder_lock.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "tests/src/random_bytes.h"
#include "tests/src/scratch_mount.h"
#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

// Helpers over the harness: file writes and reads, whole-tree snapshots to compare restores, and
// control of a `run` service child (start it, wait on text in its log, stop it with a signal and
// check that it exited cleanly).
class CliTest : public test::CliHarness {
  protected:
    void write(const std::string& path, const std::string& content) {
        // The parent folders are made first, so a nested path such as data + "/deep/er/big.bin"
        // works on a fresh tree. An existing file is truncated.
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    static std::string read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        // A missing or unreadable file gives an empty string, so a service log that does not exist
        // yet can be polled.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // Every file under `root` with its content, by relative path.
    static std::map<std::string, std::string> snapshot(const std::string& root) {
        std::map<std::string, std::string> files;
        // std::map keeps the keys sorted, so two snapshots compare equal however the walk ordered
        // them. Folders are stored as "<dir>" so that empty folders count too.
        for (const auto& e : fs::recursive_directory_iterator(root)) {
            const std::string rel = fs::relative(e.path(), root).string();
            files[rel] = e.is_directory() ? std::string("<dir>") : read(e.path().string());
        }
        return files;
    }
    // `stowbox-cli run` in a child process, its output into `log`.
    pid_t start_service(const std::string& log) { return spawn({"run", "--no-lan"}, log); }
    // Waits until `text` shows in `log`; false when the service died first.
    bool wait_for_log(const std::string& log, const std::string& text, pid_t service) {
        // The bound is 30 seconds, so a service that never logs fails the test instead of hanging
        // it.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (read(log).find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            // kill(pid, 0) still succeeds for a child that has died but was not reaped, so waitpid
            // with WNOHANG is needed to see that death.
            if (kill(service, 0) != 0 || waitpid(service, nullptr, WNOHANG) == service)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return true;
    }
    // Stops the service with `sig` and expects a clean exit.
    void stop_service(pid_t service, int sig, const std::string& log) {
        // ASSERT failures here return from this helper only. The calling test carries on and is
        // still marked failed.
        ASSERT_EQ(kill(service, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(service, &status, 0), service);
        // A child killed by the signal, and not ended by its handler, shows no exit status, so the
        // log is printed with the signal number.
        ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status) << "\n" << read(log);
        EXPECT_EQ(WEXITSTATUS(status), 0) << read(log);
        // "service stopped" shows that the orderly shutdown ran, not just some exit with status 0.
        EXPECT_NE(read(log).find("service stopped"), std::string::npos) << read(log);
    }
    std::vector<std::string> version_ids(const std::string& path) {
        // No version at all is "[]" with status 1, as the text form fails.
        const Outcome o = cli({"versions", path, "--json"});
        // A status other than 0 is accepted only together with "[]" in the output, so a real
        // failure is still reported.
        EXPECT_TRUE(o.status == 0 || o.out.find("[]") != std::string::npos) << o.out;
        std::vector<std::string> ids;
        // The ids are collected in the order the JSON lists them, which is not assumed to be the
        // order the backups were made in.
        const std::regex id(R"re("id": "([0-9a-f]{64})")re");
        for (std::sregex_iterator it(o.out.begin(), o.out.end(), id), end; it != end; ++it)
            ids.push_back((*it)[1]);
        return ids;
    }
};

TEST_F(CliTest, BackUpChangeBackUpAndRestoreEachVersionByteForByte) {
    ok_cli({"init", repo});
    write(data + "/notes.txt", "first notes\n");
    // The tree holds an empty file, a 9 MiB random file two folders deep and an empty folder, so
    // each kind must survive a restore.
    write(data + "/empty", "");
    write(data + "/deep/er/big.bin", test::random_string(9 << 20, 1));
    fs::create_directories(data + "/empty-folder");
    EXPECT_NE(ok_cli({"backup", data, "--note", "one"}).out.find("backup "), std::string::npos);
    const auto first = snapshot(data);

    write(data + "/notes.txt", "second notes, longer than the first\n");
    write(data + "/added.txt", "new");
    fs::remove(data + "/empty");
    std::string big = read(data + "/deep/er/big.bin");
    // One bit is flipped at 5 MiB, so only part of the big file changes between the two backups.
    big[5 << 20] ^= 1;
    write(data + "/deep/er/big.bin", big);
    ok_cli({"backup", data});
    const auto second = snapshot(data);
    // A third backup of an unchanged tree must say so and add no version; the count of two ids
    // below checks that.
    EXPECT_NE(ok_cli({"backup", data}).out.find("nothing changed"), std::string::npos);

    const std::vector<std::string> ids = version_ids(data);
    ASSERT_EQ(ids.size(), 2u);
    const std::string json = ok_cli({"versions", data, "--json"}).out;
    // If the note "one" appears before the second id, the first-made backup is listed first. The
    // expected trees are ordered to match `ids`.
    const bool first_listed_first = json.find("\"one\"") < json.find(ids[1]);
    const std::map<std::string, std::string>* expected[] = {first_listed_first ? &first : &second,
                                                            first_listed_first ? &second : &first};
    for (size_t i = 0; i < 2; ++i) {
        const std::string target = dir.file("out" + std::to_string(i));
        // A version is chosen by the first 10 hex digits of its id.
        ok_cli({"restore", data, "--to", target, "--version", ids[i].substr(0, 10)});
        // Compared by equality only: a failure must not print megabytes.
        const auto restored = snapshot(target + "/data");
        std::string differences;
        for (const auto& [name, content] : *expected[i])
            if (!restored.count(name) || restored.at(name) != content) differences += " " + name;
        for (const auto& [name, content] : restored)
            if (!expected[i]->count(name)) differences += " +" + name;
        EXPECT_EQ(differences, "") << "version " << i;
    }
    // `ls` takes a shorter 8-digit id prefix and a folder inside the source.
    const std::string listing = ok_cli({"ls", data, ids[1].substr(0, 8), "deep/er"}).out;
    EXPECT_NE(listing.find("big.bin"), std::string::npos) << listing;
    // `find` searches every source and prints full paths, so the added file is found by its
    // absolute name.
    EXPECT_NE(ok_cli({"find", "*.txt"}).out.find(data + "/added.txt"), std::string::npos);
    EXPECT_NE(ok_cli({"check"}).out.find("no problems found"), std::string::npos);
}

// Usage errors (a missing argument, a bad option value, an unknown command) exit with 2. A command
// that is well formed but refused exits with 1.
TEST_F(CliTest, RefusalsAreClearAndNonZero) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    ok_cli({"backup", data});
    struct Case {
        std::vector<std::string> words;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {{"init"}, 2, "missing FOLDER"},
        {{"restore", data, "--to", repo}, 1, "repository folder"},
        {{"restore", data}, 2, "--to"},
        {{"find", "a/b"}, 1, "cannot contain these characters"},
        {{"versions", dir.file("never")}, 1, "no stored version"},
        {{"backup", dir.file("missing")}, 1, "no such file"},
        {{"clean", "--months", "0"}, 2, "--months"},
        {{"frobnicate"}, 2, "unknown command"},
        {{"tasks", "remove", dir.file("x")}, 1, "not a backup task"},
    };
    for (const Case& c : cases) {
        const Outcome o = cli(c.words);
        EXPECT_EQ(o.status, c.status) << c.words[0] << ": " << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << c.words[0] << ": " << o.out;
    }
}

// init takes a missing or an empty folder only, never changes the mode of a
// folder it did not make, and a refusal leaves nothing behind: no folder, no
// file in the one given, no default repository.
TEST_F(CliTest, InitTakesOnlyAMissingOrEmptyFolderAndLeavesRefusalsUntouched) {
    // Making data a task makes it a backup source as well as a non-empty folder.
    write(data + "/letter.txt", "dear");
    ok_cli({"tasks", "add", data});
    const std::string file = dir.file("a-file");
    write(file, "x");
    struct Case {
        std::string folder;
        const char* says;
    };
    const Case refused[] = {
        {data, "not empty"},  // also a backup source
        {data + "/new-repo", "inside the backup source"},
        {file, "not a folder"},
    };
    // Each refusal exits with 1, names its reason and points the user to a new folder.
    for (const Case& c : refused) {
        const Outcome o = cli({"init", c.folder});
        EXPECT_EQ(o.status, 1) << c.folder << ": " << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << c.folder << ": " << o.out;
        EXPECT_NE(o.out.find("new folder"), std::string::npos) << c.folder << ": " << o.out;
    }
    EXPECT_EQ(snapshot(data), (std::map<std::string, std::string>{{"letter.txt", "dear"}}));
    EXPECT_FALSE(fs::exists(repo));
    // repo.xml may exist, but it must not hold a repo_url, which would make the refused folder the
    // default repository.
    EXPECT_FALSE(fs::exists(home + "/repo.xml") &&
                 read(home + "/repo.xml").find("repo_url") != std::string::npos);

    // An empty folder keeps its mode; a folder init makes is private.
    const std::string empty = dir.file("empty");
    fs::create_directory(empty);
    // 0751 is not a mode init would choose, so any change by init shows.
    ASSERT_EQ(chmod(empty.c_str(), 0751), 0);
    ok_cli({"init", empty});
    struct stat st {};
    ASSERT_EQ(stat(empty.c_str(), &st), 0);
    // Masking with 07777 also compares the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    const std::string nested = dir.file("made/for/repo");
    ok_cli({"init", nested});
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    // Only the leaf folder is checked for 0700.
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // A folder that is already a repository is opened again, its backups kept.
    ok_cli({"init", repo});
    write(dir.file("other/b.txt"), "b");
    ok_cli({"backup", dir.file("other")});
    EXPECT_NE(ok_cli({"init", repo}).out.find("is ready and is now the default"),
              std::string::npos);
    EXPECT_EQ(version_ids(dir.file("other")).size(), 1u);
}

// A read-only empty folder is refused as it is, never made writable.
TEST_F(CliTest, InitRefusesAReadOnlyFolderAndKeepsItsMode) {
    // Root ignores permission bits and would write into the 0555 folder, so the program runs as
    // uid and gid 65534 through setpriv.
    if (geteuid() == 0) {  // root writes anywhere: run as another user
        if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv as root";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    const std::string read_only = dir.file("read-only");
    fs::create_directory(read_only);
    if (geteuid() == 0) {
        // The scratch folder and the test folder are given to that user, so the refusal can come
        // only from the 0555 mode and not from root owning them.
        lchown(dir.file("").c_str(), 65534, 65534);
        lchown(read_only.c_str(), 65534, 65534);
    }
    ASSERT_EQ(chmod(read_only.c_str(), 0555), 0);
    const Outcome o = cli({"init", read_only});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("is not writable"), std::string::npos) << o.out;
    struct stat st {};
    ASSERT_EQ(stat(read_only.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0555u);
    // A refusal writes nothing into the folder.
    EXPECT_TRUE(fs::is_empty(read_only));
}

// A step that fails after the folder was made takes the folder back: here
// repo.xml cannot be written into a home folder made read-only.
TEST_F(CliTest, InitTakesBackTheFolderItMadeWhenTheSettingsCannotBeSaved) {
    if (geteuid() == 0) {  // root writes anywhere: run as another user
        if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv as root";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
        lchown(dir.file("").c_str(), 65534, 65534);
    }
    // This first command creates the home folder and its identity, so the only write left to fail
    // is repo.xml.
    ok_cli({"tasks", "list"});  // the home folder and its identity
    ASSERT_EQ(chmod(home.c_str(), 0555), 0);
    const Outcome o = cli({"init", dir.file("new/repo")});
    // The mode is restored before any expectation, so a failure does not leave a home folder that
    // cleanup cannot remove.
    chmod(home.c_str(), 0700);
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("saving the repository settings"), std::string::npos) << o.out;
    // The parent "new", which init made too, must also be gone, not only the leaf "repo".
    EXPECT_FALSE(fs::exists(dir.file("new"))) << o.out;
}

// repo.xml that cannot be read stops init before the folder is made.
TEST_F(CliTest, InitChecksTheRepositorySettingsBeforeMakingTheFolder) {
    fs::create_directories(home);
    // The XML is cut short, so the parser must reject it.
    write(home + "/repo.xml", "<repo><unclosed>");
    const Outcome o = cli({"init", repo});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("repo.xml"), std::string::npos) << o.out;
    EXPECT_FALSE(fs::exists(repo)) << o.out;
    // The file is left exactly as it was; init does not replace a file it could not read.
    EXPECT_EQ(read(home + "/repo.xml"), "<repo><unclosed>");
}

TEST_F(CliTest, CheckNamesTheBackupAndPathOfAFlippedByteAndOfAMissingObject) {
    ok_cli({"init", repo});
    const std::string first = test::random_string(100000, 2),
                      second = test::random_string(50000, 3);
    write(data + "/first.bin", first);
    write(data + "/second.bin", second);
    ok_cli({"backup", data});
    // Each small file is expected to be stored as one object whose id is the SHA-256 of its
    // content.
    const std::string first_id = to_hex(sha256(first)), second_id = to_hex(sha256(second));

    // The first object of the pack is one of the two leaves: damage an early block of it.
    std::string pack = read(repo + "/0.pck");
    // Flipping one bit at byte 1000 damages an early block of whichever leaf was written first.
    pack[1000] ^= 0x20;
    write(repo + "/0.pck", pack);
    Outcome o = cli({"check"});
    EXPECT_EQ(o.status, 1) << o.out;
    // The report gives the object id, then on an indented line the number of backups it breaks,
    // the source, the backup time and the file path. The file named must be the one whose id was
    // printed.
    const std::regex damaged("damaged object ([0-9a-f]{64})\\n    breaks [0-9]+ " + data +
                             " [-0-9: ]+: " + data + "/(first|second)\\.bin");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(o.out, m, damaged)) << o.out;
    EXPECT_EQ(m[1].str(), m[2].str() == "first" ? first_id : second_id);
    // With the bit flipped back, check passes again, so the failure came from that byte alone.
    pack[1000] ^= 0x20;
    write(repo + "/0.pck", pack);
    EXPECT_EQ(cli({"check"}).status, 0);

    {
        const InstallationIdentity me = load_identity(home);
        // The object is removed directly through the repository under this installation's key and
        // machine. The commit makes the removal stay once `local` goes away.
        LocalRepo local(file_locator(repo), false, me.key, me.machine);
        Id id;
        ASSERT_TRUE(from_hex(second_id, id));
        ASSERT_EQ(local.remove(id), ok);
        local.commit();
    }
    // A missing object is found even when only headers are checked.
    o = cli({"check", "--headers-only"});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("missing object " + second_id + "\n    breaks"), std::string::npos)
        << o.out;
    EXPECT_NE(o.out.find(data + "/second.bin"), std::string::npos) << o.out;
}

TEST_F(CliTest, NoWaitFailsAtOnceWhileAnotherProcessHoldsTheFolder) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    // `ready` tells the parent that the child holds the lock; `go` tells the child that the
    // --no-wait command has failed.
    int ready[2], go[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    const pid_t child = fork();
    if (child == 0) {
        FolderLock hold(repo, false);
        char b = 1;
        if (::write(ready[1], &b, 1) != 1) _exit(2);
        // Held until the first command failed, then until the second one
        // waits for the folder (a poll on what the holder is told, bounded
        // by a minute), however slow the machine makes either.
        if (::read(go[0], &b, 1) != 1) _exit(2);
        // The child then holds the lock until a second command reports that it waits, for at most
        // 30000 × 2 ms, a minute, and exits to release it. The waiting backup must then go on and
        // succeed.
        for (int i = 0; i < 30000 && !hold.others_waiting(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        _exit(0);
    }
    char b;
    ASSERT_EQ(::read(ready[0], &b, 1), 1);
    const Outcome o = cli({"--no-wait", "backup", data});
    EXPECT_EQ(o.status, 1);
    // The refusal names the holder by its process id.
    EXPECT_NE(o.out.find("in use by process " + std::to_string(child)), std::string::npos) << o.out;
    ASSERT_EQ(::write(go[1], &b, 1), 1);
    const Outcome waited = cli({"backup", data});
    EXPECT_EQ(waited.status, 0) << waited.out;
    EXPECT_NE(waited.out.find("waiting for"), std::string::npos) << waited.out;
    // The child is reaped so that no zombie is left behind.
    waitpid(child, nullptr, 0);
}

TEST_F(CliTest, ServiceRunsScheduledBackupsAndStopsCleanlyOnSigterm) {
    ok_cli({"init", repo});
    write(data + "/a", "service data");
    // "--every minute" is stored as "fixed 60", as the task file check below shows.
    ok_cli({"tasks", "add", data, "--every", "minute"});
    const std::string log = dir.file("service.log");
    const pid_t service = start_service(log);
    // The wait is for the task being scheduled again; the single version after stopping shows that
    // the backup ran.
    ASSERT_TRUE(wait_for_log(log, "task " + data + ": scheduled", service)) << read(log);
    stop_service(service, SIGTERM, log);

    EXPECT_EQ(version_ids(data).size(), 1u);
    const std::string tasks = read(home + "/task.xml");
    EXPECT_NE(tasks.find("<interval>fixed 60</interval>"), std::string::npos) << tasks;
    // An empty <last_time/> would mean the time of the run was never saved.
    EXPECT_EQ(tasks.find("<last_time/>"), std::string::npos)
        << "the run's time was saved: " << tasks;
    // The service writes the clean task's settings into repo.xml.
    EXPECT_NE(read(home + "/repo.xml").find("<clean>"), std::string::npos);
}

// Each stop writes the clean task's element; each start must read it back.
TEST_F(CliTest, ServiceRestartsAfterEachStop) {
    ok_cli({"init", repo});
    for (int round = 0; round < 3; ++round) {
        const std::string log = dir.file("service" + std::to_string(round) + ".log");
        const pid_t service = start_service(log);
        ASSERT_TRUE(wait_for_log(log, "task <repository clean>: scheduled", service))
            << "round " << round << "\n"
            << read(log);
        // The rounds alternate SIGINT (rounds 0 and 2) and SIGTERM (round 1), so both stop paths
        // must leave a repo.xml that the next start reads.
        stop_service(service, round % 2 == 0 ? SIGINT : SIGTERM, log);
        EXPECT_NE(read(home + "/repo.xml").find("<clean>"), std::string::npos);
    }
}

// An unmounted drive: the service says why its tasks fail and keeps them
// scheduled for the next run; it never makes a new repository there.
TEST_F(CliTest, ServiceNamesAMissingRepositoryFolderAndKeepsItsTasks) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    ok_cli({"tasks", "add", data, "--every", "minute"});
    // Renaming the folder stands for a drive that is not mounted.
    fs::rename(repo, repo + ".away");
    const std::string log = dir.file("service.log");
    const pid_t service = start_service(log);
    const std::string why = "the repository folder " + repo + " is missing or empty";
    // The task stays scheduled and carries the reason its last run failed.
    ASSERT_TRUE(wait_for_log(log, "task " + data + ": scheduled (last run failed: " + why, service))
        << read(log);
    stop_service(service, SIGTERM, log);
    EXPECT_FALSE(fs::exists(repo)) << "no repository is made in its place";
}

// The idle service holds no repository folder: a one-off command needs no
// wait. A second service on the same application-data folder is refused.
TEST_F(CliTest, OneOffCommandsRunBesideAnIdleServiceAndASecondServiceIsRefused) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    ok_cli({"backup", data});
    const std::string log = dir.file("service.log");
    const pid_t service = start_service(log);
    // Once compression is idle and clean is only scheduled, the service holds no repository.
    ASSERT_TRUE(wait_for_log(log, "task <compression>: idle", service)) << read(log);
    ASSERT_TRUE(wait_for_log(log, "task <repository clean>: scheduled", service)) << read(log);

    // --no-wait succeeds only if no lock is held on the repository.
    EXPECT_EQ(cli({"--no-wait", "versions", data}).status, 0);
    // The second service is refused, naming the first one's process id and command.
    const Outcome second = cli({"run", "--no-lan"});
    EXPECT_EQ(second.status, 1) << second.out;
    EXPECT_NE(second.out.find("process " + std::to_string(service) + " (stowbox-cli run)"),
              std::string::npos)
        << second.out;
    stop_service(service, SIGTERM, log);
}

// One damaged byte in a settings file: the commands that need it fail
// naming it with the parser's words (or the identity's), the service says
// so at start or refuses to run without its repository, and nothing writes
// over the file. A key that is not the one repo.xml was made under is named
// as such.
TEST_F(CliTest, ADamagedSettingsFileIsNamedAndKeptByteForByte) {
    ok_cli({"init", repo});
    write(data + "/a", "a");
    ok_cli({"tasks", "add", data});
    const std::string other = dir.file("other");
    write(other + "/b", "b");
    // global.xml is written out in full so that it holds a </clean> marker to damage.
    write(home + "/global.xml",
          "<global>\n   <clean>\n      <interval>604800</interval>\n   </clean>\n</global>\n");
    using Words = std::vector<std::string>;
    // The byte `offset` after `marker` becomes an 'f' (an 'e' when it is one).
    struct Case {
        std::string file, marker;
        size_t offset;
        std::vector<Words> failing;
        std::string said;
        bool service_runs;
    };
    // The damaged byte in each case, for example: "</task>" at offset 3 becomes "</tfsk>",
    // "</repo_url>" at 2 becomes "</fepo_url>", "machine=" at 2 becomes "mafhine=", and "key=" at
    // 4 changes the first character of the key.
    const Case cases[] = {
        {"task.xml",
         "</task>",
         3,
         {{"tasks", "list"}, {"tasks", "add", other}},
         "task.xml is damaged (Start-end tags mismatch at byte ",
         true},
        {"global.xml", "</clean>", 4, {}, "global.xml is damaged (Start-end tags mismatch", true},
        {"repo.xml",
         "</repo_url>",
         2,
         {{"versions", data}, {"run", "--no-lan"}},
         "repo.xml is damaged (Start-end tags mismatch at byte ",
         false},
        {"identity",
         "machine=",
         2,
         {{"tasks", "list"}, {"run", "--no-lan"}},
         "identity: is damaged: line 2 has an unknown name",
         false},
        {"identity",
         "key=",
         4,
         {{"versions", data}, {"run", "--no-lan"}},
         "repo.xml: the locator \"repo_url\" does not decipher under the installation key",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " after " + c.marker);
        const std::string path = home + "/" + c.file;
        const std::string original = read(path);
        const size_t at = original.find(c.marker);
        ASSERT_NE(at, std::string::npos) << original;
        std::string damaged = original;
        char& byte = damaged[at + c.offset];
        // Turning an 'f' into an 'e' makes sure the byte always changes.
        byte = byte == 'f' ? 'e' : 'f';
        write(path, damaged);
        for (const Words& words : c.failing) {
            const Outcome o = cli(words);
            EXPECT_EQ(o.status, 1) << words[0] << ": " << o.out;
            EXPECT_NE(o.out.find(c.said), std::string::npos) << words[0] << ": " << o.out;
        }
        // With a damaged task.xml or global.xml the service still starts and logs the damage. For
        // repo.xml and the identity, `run` is among the failing commands instead.
        if (c.service_runs) {
            const std::string log = dir.file("service-" + c.file + ".log");
            const pid_t service = start_service(log);
            EXPECT_TRUE(wait_for_log(log, c.said, service)) << read(log);
            ASSERT_TRUE(wait_for_log(log, "service started", service)) << read(log);
            stop_service(service, SIGTERM, log);
        }
        // No command or service may write over the damaged file.
        EXPECT_EQ(read(path), damaged) << "written over";
        // The original is put back so the next case starts from sound settings.
        write(path, original);
    }
    // The "tasks add other" tried against the damaged task.xml must not have been kept.
    EXPECT_EQ(cli({"tasks", "list"}).out.find(other), std::string::npos);
}

// `tasks` beside a running service: the command says who takes the change,
// the service takes it within seconds, and its stop keeps it.
TEST_F(CliTest, TasksChangedBesideARunningServiceAreTakenAndKept) {
    ok_cli({"init", repo});
    const std::string other = dir.file("other");
    write(data + "/a", "a");
    write(other + "/b", "b");
    // Without a service, the command says that no service runs now.
    EXPECT_NE(ok_cli({"tasks", "add", data, "--every", "hour"}).out.find("no service runs now"),
              std::string::npos);
    const std::string log = dir.file("service.log");
    const pid_t service = start_service(log);
    // The service counts the single task added before it started.
    ASSERT_TRUE(wait_for_log(log, "service started: 1 backup tasks", service)) << read(log);
    const Outcome added = ok_cli({"tasks", "add", other, "--every", "hour"});
    EXPECT_NE(added.out.find("the running stowbox-cli run (process " + std::to_string(service) +
                             ") takes the change within seconds"),
              std::string::npos)
        << added.out;
    // The service sees the new task in the task file and schedules it.
    ASSERT_TRUE(wait_for_log(log, "the task file lists " + other, service)) << read(log);
    ASSERT_TRUE(wait_for_log(log, "task " + other + ": scheduled", service)) << read(log);
    ok_cli({"tasks", "remove", data});
    ASSERT_TRUE(wait_for_log(log, "the task file no longer lists " + data, service)) << read(log);
    stop_service(service, SIGTERM, log);
    const Outcome listed = ok_cli({"tasks", "list"});
    EXPECT_NE(listed.out.find(other), std::string::npos) << listed.out;
    EXPECT_EQ(listed.out.find(data), std::string::npos) << listed.out;
    // The task added while the service ran was backed up by it once.
    EXPECT_EQ(version_ids(other).size(), 1u);
}

// A backup names everything it leaves out and exits 3; links are stored as
// links and come back as links; --json carries the same summary.
TEST_F(CliTest, BackupReportsWhatItLeftOutAndRestoresLinksAsLinks) {
    ok_cli({"init", repo});
    write(data + "/a.txt", "alpha");
    // One relative link, one absolute link to a target that does not exist, and a fifo, which is
    // left out.
    ASSERT_EQ(symlink("a.txt", (data + "/link").c_str()), 0);
    ASSERT_EQ(symlink("/nonexistent/elsewhere", (data + "/dangling").c_str()), 0);
    ASSERT_EQ(mkfifo((data + "/pipe").c_str(), 0600), 0);

    const Outcome text = cli({"backup", data});
    // Exit status 3 means the backup was stored but left something out.
    EXPECT_EQ(text.status, 3) << text.out;
    EXPECT_NE(text.out.find("left out: " + data + "/pipe: fifo"), std::string::npos) << text.out;
    // The one folder counted is the source folder itself; the fifo is not among the counted
    // entries.
    EXPECT_NE(text.out.find("1 file, 1 folder, 2 links"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("1 left out"), std::string::npos) << text.out;

    write(data + "/b.txt", "beta");
    const Outcome json = cli({"backup", data, "--json"});
    EXPECT_EQ(json.status, 3) << json.out;
    EXPECT_NE(json.out.find("\"left_out\": [{\"path\": \"" + data + "/pipe\", \"reason\": \"fifo"),
              std::string::npos)
        << json.out;
    // After b.txt is added there are two files, and "changed" is true.
    EXPECT_NE(json.out.find("\"files\": 2,"), std::string::npos) << json.out;
    EXPECT_NE(json.out.find("\"changed\": true"), std::string::npos) << json.out;

    const std::string target = dir.file("out");
    ok_cli({"restore", data, "--to", target});
    // Link targets are kept as written, dangling ones too.
    EXPECT_EQ(fs::read_symlink(target + "/data/link"), "a.txt");
    EXPECT_EQ(fs::read_symlink(target + "/data/dangling"), "/nonexistent/elsewhere");
    EXPECT_EQ(read(target + "/data/link"), "alpha");
    // symlink_status is used so that nothing is followed; no entry at all may exist for the fifo.
    EXPECT_FALSE(fs::exists(fs::symlink_status(target + "/data/pipe")));
}

// A damaged object spoils one file only: it is kept as NAME.damaged, the rest
// is restored, and the run names it and fails.
TEST_F(CliTest, RestoreKeepsADamagedFileAsDamagedAndRestoresTheRest) {
    ok_cli({"init", repo});
    const std::string first = test::random_string(100000, 5),
                      second = test::random_string(50000, 6);
    write(data + "/first.bin", first);
    write(data + "/second.bin", second);
    ok_cli({"backup", data});
    std::string pack = read(repo + "/0.pck");
    pack[1000] ^= 0x20;  // inside the first stored leaf
    write(repo + "/0.pck", pack);

    const std::string target = dir.file("out");
    const Outcome o = cli({"restore", data, "--to", target});
    EXPECT_EQ(o.status, 1) << o.out;
    // Which file holds the damaged leaf is found out from the restore, not assumed.
    const bool first_damaged = fs::exists(target + "/data/first.bin.damaged");
    const std::string damaged = first_damaged ? "first.bin" : "second.bin";
    const std::string sound = first_damaged ? "second.bin" : "first.bin";
    EXPECT_TRUE(fs::exists(target + "/data/" + damaged + ".damaged")) << o.out;
    EXPECT_FALSE(fs::exists(target + "/data/" + damaged)) << o.out;
    EXPECT_EQ(read(target + "/data/" + sound), first_damaged ? second : first);
    // The message gives the kept .damaged name followed by the name the file would have had.
    EXPECT_NE(o.out.find("damaged, kept as " + target + "/data/" + damaged + ".damaged: " + target +
                         "/data/" + damaged),
              std::string::npos)
        << o.out;
}

// A repository folder that cannot be written and has no lock file (a
// read-only mount) answers every reading command, restore too, each saying
// once that it reads without the lock.
TEST_F(CliTest, EveryReadingCommandWorksOnAFolderThatCannotBeWritten) {
    if (const std::string why = test::ScratchMount::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ok_cli({"init", repo});
    write(data + "/notes.txt", "kept notes\n");
    ok_cli({"backup", data});
    // Both lock files are removed so the folder has none at all, as on a read-only mount.
    fs::remove(repo + "/lock");
    fs::remove(repo + "/lock.wait");
    // A read-only view is mounted over the repository's own path.
    const test::ScratchMount view = test::ScratchMount::read_only_view(repo, repo);
    ASSERT_TRUE(view.mounted()) << view.why_not();
    const std::string notice = repo + " cannot be written: reading it without the repository lock";
    const std::string target = dir.file("out");
    const std::vector<std::vector<std::string>> commands = {
        {"versions", data}, {"ls"}, {"find", "*.txt"}, {"check"}, {"restore", data, "--to", target}};
    for (const auto& words : commands) {
        SCOPED_TRACE(words[0]);
        const Outcome o = ok_cli(words);
        const size_t first = o.out.find(notice);
        EXPECT_NE(first, std::string::npos) << o.out;
        // A second search from just past the first hit checks that the notice is given only once
        // per command.
        EXPECT_EQ(o.out.find(notice, first + 1), std::string::npos) << o.out;
    }
    EXPECT_EQ(read(target + "/data/notes.txt"), "kept notes\n");
}

// Restoring onto a disk too small: the file that does not fit is listed and
// never left under its name, and the exit status is 1.
TEST_F(CliTest, RestoreOntoAFullDiskListsWhatDidNotFit) {
    if (const std::string why = test::ScratchMount::unavailable(); !why.empty())
        GTEST_SKIP() << why;
    ok_cli({"init", repo});
    write(data + "/big.bin", test::random_string(6 << 20, 8));
    write(data + "/small.txt", "small");
    ok_cli({"backup", data});
    // The 2 MiB disk cannot hold the 6 MiB file but can hold small.txt.
    const test::ScratchMount disk = test::ScratchMount::small_tmpfs(dir.file("disk"), 2 << 20);
    ASSERT_TRUE(disk.mounted()) << disk.why_not();
    const Outcome o = cli({"restore", data, "--to", disk.point()});
    EXPECT_EQ(o.status, 1) << o.out;
    EXPECT_NE(o.out.find("not restored: " + disk.point() + "/data/big.bin: "), std::string::npos)
        << o.out;
    // What else fitted depends on the order the workers wrote in.
    for (const auto& [name, content] : snapshot(disk.point() + "/data")) {
        // Only small.txt may be present: big.bin is neither half written nor left under a
        // temporary name.
        EXPECT_EQ(name, "small.txt") << "nothing half written, no temporary";
        EXPECT_TRUE(content == "small") << name;  // never megabytes in the log
    }
}

// Ctrl-C inside one large file ends the backup at the next block: exit 130,
// nothing recorded.
TEST_F(CliTest, InterruptInsideOneLargeFileStopsTheBackupAndRecordsNothing) {
    ok_cli({"init", repo});
    fs::create_directories(data);
    const std::string big = data + "/big.bin";
    { std::ofstream(big, std::ios::binary).put('x'); }
    // An 8 GiB sparse file takes no disk space but would take long to read through, so the
    // interrupt comes while the file is still being read.
    fs::resize_file(big, uint64_t{8} << 30);  // sparse: hours of reading would be needed
    const pid_t child = spawn({"backup", data}, "/dev/null");
    // Wait until the file is open, then interrupt.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool reading = false;
    while (!reading && std::chrono::steady_clock::now() < deadline) {
        std::error_code ec;
        // The file counts as open once one of the child's /proc fd links points at it. The
        // error_code absorbs descriptors that close during the scan.
        for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(child) + "/fd", ec))
            if (fs::read_symlink(fd.path(), ec) == big) reading = true;
        if (!reading) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(reading);
    const auto interrupted = std::chrono::steady_clock::now();
    ASSERT_EQ(kill(child, SIGINT), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    // 130 is 128 plus SIGINT's number 2.
    EXPECT_EQ(WEXITSTATUS(status), 130);
    EXPECT_LT(std::chrono::steady_clock::now() - interrupted, std::chrono::seconds(20));
    EXPECT_TRUE(version_ids(data).empty());
    // What it stored is no backup's: clean collects it.
    ASSERT_GT(fs::file_size(repo + "/0.idx"), 32u) << "the stopped backup stored nothing";
    const Outcome clean = cli({"clean"});
    EXPECT_EQ(clean.status, 0) << clean.out;
    EXPECT_EQ(clean.out.find("removed objects: 0"), std::string::npos) << clean.out;
    EXPECT_EQ(fs::file_size(repo + "/0.idx"), 32u) << clean.out;
}

// What a user cannot read is named, not stored as if it were empty. Root
// reads everything, so as root the program runs as nobody.
TEST_F(CliTest, UnreadableFilesAndFoldersAreReportedAndTheRestIsStored) {
    if (geteuid() == 0) {
        // As in the init tests, root would read everything, so the program runs as user 65534.
        if (system("command -v setpriv >/dev/null") != 0) GTEST_SKIP() << "needs setpriv as root";
        prefix = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    write(data + "/a.txt", "alpha");
    write(data + "/locked.txt", "secret");
    write(data + "/closed/inside.txt", "x");
    write(data + "/no-search/inside.txt", "y");
    if (geteuid() == 0) {
        // Everything under the scratch folder is given to that user, so only the modes set below
        // decide what it can read.
        for (const auto& e : fs::recursive_directory_iterator(dir.file("")))
            lchown(e.path().c_str(), 65534, 65534);
        lchown(dir.file("").c_str(), 65534, 65534);
    }
    chmod((data + "/locked.txt").c_str(), 0);
    chmod((data + "/closed").c_str(), 0);
    // 0444 lets the folder be listed but not searched, so its entries are named but cannot be
    // examined.
    chmod((data + "/no-search").c_str(), 0444);
    ok_cli({"init", repo});
    const Outcome o = cli({"backup", data});
    // The modes are restored so cleanup can remove the folders.
    chmod((data + "/closed").c_str(), 0700);
    chmod((data + "/no-search").c_str(), 0700);
    EXPECT_EQ(o.status, 3) << o.out;
    for (const char* line : {"left out: %/closed: cannot read the folder: Permission denied",
                             "left out: %/locked.txt: cannot be opened: Permission denied",
                             "left out: %/no-search/inside.txt: cannot be examined"}) {
        std::string expected = line;
        // The '%' is replaced with the source path.
        expected.replace(expected.find('%'), 1, data);
        EXPECT_NE(o.out.find(expected), std::string::npos) << expected << "\n" << o.out;
    }
    const std::vector<std::string> ids = version_ids(data);
    ASSERT_EQ(ids.size(), 1u);
    const std::string listing = ok_cli({"ls", data, ids[0].substr(0, 8)}).out;
    EXPECT_NE(listing.find("a.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("closed"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("locked.txt"), std::string::npos) << listing;
}

// The everyday options, in the order a user meets them; relative paths are
// taken from the working folder. Each case: arguments, exit code, a text.
TEST_F(CliTest, EverydayOptionsTable) {
    // Every command runs from the scratch folder, so "repo", "data" and "out" are relative to it.
    prefix = "cd " + test::shell_quote(dir.file("")) + " && ";
    write(data + "/a.txt", "alpha");
    write(data + "/x.tmp", "scratch");
    // The tag file marks the cache folder, which --exclude-caches leaves out.
    write(data + "/cache/CACHEDIR.TAG", "Signature: 8a477f597d28d172789f06886806bc55\n");
    write(data + "/cache/big", "cached");
    write(data +
              "/bad\xff"
              "name",
          "not UTF-8");
    write(dir.file("patterns"), "# comment\n*.tmp\n");
    struct Case {
        std::vector<std::string> words;
        int status;
        std::string says;
    };
    // The cases run in order and build on each other: init first, then backups, then restores of
    // those backups.
    const Case cases[] = {
        {{"init", "repo"}, 0, "identity export FILE"},
        {{"init", "repo"}, 0, "Losing that key loses every backup"},
        {{"identity", "export", "org"}, 0, "wrote the organisation file"},
        {{"identity", "join", "org"}, 0, "its repositories stay readable"},
        {{"backup", "--exclude"}, 2, "--exclude needs a value"},
        {{"backup", "data", "missing"}, 1, "missing: no such file or folder; check the path"},
        {{"backup", "data", "--dry-run", "--exclude-file", "patterns"}, 0, "would store 4 files"},
        {{"backup", "data", "--exclude-file", "nowhere"}, 1, "cannot read the exclude file"},
        {{"backup", "data", "data/a.txt", "--json"}, 0, "\"backups\": [{\"path\": \"" + data},
        {{"-v", "backup", "data", "--exclude", "*.tmp", "--exclude-caches"},
         0,
         "excluded: " + data + "/x.tmp"},
        {{"versions", "data"}, 0, "folder"},
        {{"versions", "data", "--json"}, 0, "\"machine\": \""},
        {{"versions", "data/nothing"}, 1, "no stored version"},
        {{"versions", "data/nothing", "--json"}, 1, "[]"},
        {{"restore", "data", "--to", "out", "--version", "1999-01-01"}, 1, "no version matches"},
        {{"restore", "data", "--to", "out", "--version", "latest"}, 0, "restored the version"},
        {{"restore", "data/a.txt", "--to", "out2", "--json"}, 0, "\"damaged\": []"},
        {{"ls", "--json"}, 0, "\"sources\": ["},
        {{"find", "name", "--json"}, 0, "bad\\udcffname"},
        {{"check", "--json"}, 0, "\"sound\": true"},
        {{"clean", "--json"}, 0, "\"freed_bytes\": "},
        {{"tasks", "add", "data", "--exclude", "*.tmp"}, 0, "added " + data + ", every day"},
        {{"tasks", "add", "data", "--every", "hour"}, 0, "changed " + data + ": every hour"},
        {{"tasks", "set", "nowhere"}, 1, "no such file or folder"},
        {{"tasks", "list"}, 0, "every hour"},
        {{"tasks", "list", "--json"}, 0, "\"exclude\": [\"*.tmp\"]"},
        {{"tasks", "add", "missing"}, 1, "no such file or folder"},
        {{"forget", "not-hex"}, 2, "not the start of a backup id"},
        {{"forget", "0000000000000000"}, 1, "nothing was deleted"},
    };
    for (const Case& c : cases) {
        const Outcome o = cli(c.words);
        std::string words;
        for (const std::string& w : c.words) words += w + " ";
        EXPECT_EQ(o.status, c.status) << words << "\n" << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << words << "\n" << o.out;
    }
    EXPECT_EQ(read(dir.file("out/data/a.txt")), "alpha");
    EXPECT_FALSE(fs::exists(dir.file("out/data/x.tmp")));  // excluded from that backup
    // Restoring a single file puts it directly under the target, not under "data".
    EXPECT_EQ(read(dir.file("out2/a.txt")), "alpha");
}

// LANGUAGE picks the catalogue over a C.UTF-8 base, which needs no generated locale.
TEST_F(CliTest, ChineseTextsUnderTheChineseCatalogue) {
    // LANG=C.UTF-8 needs no generated locale; LANGUAGE chooses the Chinese catalogue from the
    // build's locale folder.
    prefix = std::string("LANG=C.UTF-8 LANGUAGE=zh_CN STOWBOX_LOCALEDIR=") +
              STOWBOX_LOCALEDIR_FOR_TESTS + " ";
    const Outcome o = cli({"backup", dir.file("missing")});
    EXPECT_EQ(o.status, 1);
    EXPECT_NE(o.out.find("文件或文件夹不存在, 请检查路径"), std::string::npos) << o.out;
    // Without the prefix the same error is English.
    prefix.clear();
    EXPECT_NE(cli({"backup", dir.file("missing")}).out.find("no such file or folder"),
              std::string::npos);
}

TEST_F(CliTest, ForgetDeletesTheChosenBackupOnlyAndCleanThenFreesItsData) {
    ok_cli({"init", repo});
    write(data + "/a.txt", test::random_string(20000, 7));
    ok_cli({"backup", data});
    write(data + "/a.txt", test::random_string(20000, 8));
    ok_cli({"backup", data});
    const std::vector<std::string> ids = version_ids(data);
    ASSERT_EQ(ids.size(), 2u);
    const std::string dry = ok_cli({"forget", "--dry-run", ids[0].substr(0, 10)}).out;
    // The dry run is given 10 digits but names the backup by 12.
    EXPECT_NE(dry.find("would forget " + ids[0].substr(0, 12)), std::string::npos) << dry;
    EXPECT_EQ(version_ids(data).size(), 2u);
    ok_cli({"forget", ids[0].substr(0, 10)});
    const std::string preview = ok_cli({"clean", "--dry-run"}).out;
    EXPECT_NE(preview.find("would remove"), std::string::npos) << preview;
    // Clean must find objects that only the forgotten backup used.
    EXPECT_EQ(preview.find("would remove 0 objects"), std::string::npos) << preview;
    EXPECT_EQ(version_ids(data), std::vector<std::string>{ids[1]});
    const std::string cleaned = ok_cli({"clean", "--json"}).out;
    // The removal count must not be zero.
    EXPECT_EQ(cleaned.find("\"removed_objects\": 0,"), std::string::npos) << cleaned;
    ok_cli({"restore", data, "--to", dir.file("out")});
    // The surviving backup restores the second content.
    EXPECT_EQ(read(dir.file("out/data/a.txt")), test::random_string(20000, 8));
}

// Keep rules given on the command line hold for that run only; --save stores
// them (and the months) as the clean settings every later clean reads.
TEST_F(CliTest, CleanKeepRulesHoldForTheRunOrAreStoredWithSave) {
    ok_cli({"init", repo});
    EXPECT_NE(ok_cli({"clean", "--keep-last", "5"})
                  .out.find("keep rules: last 5, daily 0, weekly 0, monthly 0"),
              std::string::npos);
    // Keep rules given once without --save are not shown by the next clean.
    EXPECT_EQ(ok_cli({"clean"}).out.find("keep rules"), std::string::npos);
    ok_cli({"clean", "--keep-daily", "7", "--keep-monthly", "12", "--months", "2", "--save"});
    const std::string stored = ok_cli({"clean", "--json"}).out;
    // The saved settings hold the months and all four keep rules, those not given being 0.
    EXPECT_NE(stored.find("\"months\": 2, \"keep\": {\"last\": 0, \"daily\": 7, \"weekly\": 0, "
                          "\"monthly\": 12}"),
              std::string::npos)
        << stored;
    const std::string global = read(home + "/global.xml");
    EXPECT_NE(global.find("<keep_daily>7</keep_daily>"), std::string::npos) << global;
    struct Case {
        std::vector<std::string> words;
        const char* says;
    } const refused[] = {
        {{"clean", "--keep-weekly", "x"}, "--keep-weekly takes a whole number"},
        {{"clean", "--keep-last", "-1"}, "--keep-last takes a whole number"},
        {{"clean", "--keep-monthly", "100001"}, "from 0 to 100000"},
        {{"clean", "--save", "--dry-run"}, "--save does not go with --dry-run"},
    };
    for (const Case& c : refused) {
        const Outcome o = cli(c.words);
        EXPECT_EQ(o.status, 2) << o.out;
        EXPECT_NE(o.out.find(c.says), std::string::npos) << o.out;
    }
}

TEST_F(CliTest, ANewMachineThatJoinedFindsTheOldMachinesBackupsOfAPath) {
    ok_cli({"init", repo});
    write(data + "/a.txt", "alpha");
    ok_cli({"backup", data});
    ok_cli({"identity", "export", dir.file("org")});
    // A new home folder stands for a second machine, which joins the first one's identity and
    // opens the same repository.
    home = dir.file("home2");
    ok_cli({"identity", "join", dir.file("org")});
    ok_cli({"init", repo});
    const Outcome o = ok_cli({"versions", data});
    // The listing credits the backups to the machine that made them.
    EXPECT_NE(o.out.find("backups made by machine"), std::string::npos) << o.out;
    ok_cli({"restore", data, "--to", dir.file("out")});
    EXPECT_EQ(read(dir.file("out/data/a.txt")), "alpha");
}

// On POSIX a name may hold a backslash: it is one name wherever a path is walked.
TEST_F(CliTest, NamesWithABackslashAreStoredListedFoundAndRestoredAsOneName) {
    ok_cli({"init", repo});
    // "sub\\dir" is one folder, apart from the nested "sub/dir", and each must keep its own files.
    write(data + "/we\\ird", "weird content");
    write(data + "/sub\\dir/f.txt", "inside");
    write(data + "/sub/dir/g.txt", "the other folder");
    ok_cli({"backup", data});
    const std::vector<std::string> ids = version_ids(data + "/we\\ird");
    ASSERT_EQ(ids.size(), 1u);
    // Listing "sub\\dir" shows f.txt only, so the name is not split at the backslash.
    const std::string listing = ok_cli({"ls", data, ids[0].substr(0, 8), "sub\\dir"}).out;
    EXPECT_NE(listing.find("f.txt"), std::string::npos) << listing;
    EXPECT_EQ(listing.find("g.txt"), std::string::npos) << listing;
    EXPECT_NE(ok_cli({"find", "we*"}).out.find(data + "/we\\ird"), std::string::npos);

    ok_cli({"restore", data + "/we\\ird", "--to", dir.file("one")});
    EXPECT_EQ(read(dir.file("one/we\\ird")), "weird content");
    ok_cli({"restore", data + "/sub\\dir/f.txt", "--to", dir.file("two")});
    EXPECT_EQ(read(dir.file("two/f.txt")), "inside");
    ok_cli({"restore", data, "--to", dir.file("all")});
    // A whole restore gives the same tree, byte for byte.
    EXPECT_EQ(snapshot(dir.file("all/data")), snapshot(data));
}

// A backslash is allowed in names inside a source but not in the source's own path, for a backup
// as for a task.
TEST_F(CliTest, ASourceWhosePathHoldsABackslashIsRefused) {
    ok_cli({"init", repo});
    const std::string source = dir.file("a\\b");
    write(source + "/x.txt", "x");
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"backup", source}, {"tasks", "add", source}}) {
        const Outcome o = cli(words);
        EXPECT_EQ(o.status, 1) << o.out;
        EXPECT_NE(o.out.find(source + ": the path of a backup source cannot contain a backslash"),
                  std::string::npos)
            << o.out;
    }
    // The refused backup left no version behind.
    EXPECT_TRUE(version_ids(source).empty());
}

}  // namespace
}  // namespace backup
