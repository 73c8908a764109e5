// `stowbox-cli sync` end to end: a copy interrupted by a signal (asked to
// stop, or killed outright) is completed by the next run, and the copy
// passes `check` and restores byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "tests/cli/cli_run.h"
#include "tests/src/temp_dir.h"

extern char** environ;

namespace backup {
namespace {

namespace fs = std::filesystem;

using test::Outcome;

class SyncCliTest : public ::testing::Test {
  protected:
    test::TempDir dir;
    std::string home = dir.file("home");
    std::string repo = dir.file("repo");
    std::string copy = dir.file("copy");
    std::string data = dir.file("data");

    std::vector<std::string> argv_of(const std::vector<std::string>& words) const {
        std::vector<std::string> argv = {STOWBOX_CLI, "--home", home};
        argv.insert(argv.end(), words.begin(), words.end());
        return argv;
    }

    Outcome cli(const std::vector<std::string>& words) const { return test::run_cli(home, words); }

    // Starts the program with its output thrown away; its pid.
    pid_t spawn(const std::vector<std::string>& words) const {
        std::vector<std::string> argv = argv_of(words);
        std::vector<char*> raw;
        for (std::string& a : argv) raw.push_back(a.data());
        raw.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_t pid = -1;
        posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        return pid;
    }

    // Packs are made at full size at once, so their size tells nothing of
    // the progress: a pause after the first one is in place (its data and
    // its first index) lands mid-copy.
    static bool has_pack(const std::string& folder) {
        std::error_code ec;
        return fs::exists(folder + "/0.pck", ec) && fs::exists(folder + "/0.idx", ec);
    }

    void write_data() {
        std::mt19937 gen(7);
        fs::create_directories(data + "/inner");
        for (int i = 0; i < 40; ++i) {
            std::string content(1 << 20, '\0');
            for (char& c : content) c = static_cast<char>(gen());
            std::ofstream(data + (i % 3 ? "/f" : "/inner/f") + std::to_string(i), std::ios::binary)
                << content;
        }
    }
};

TEST_F(SyncCliTest, AnInterruptedCopyIsCompletedByTheNextRun) {
    const struct {
        const char* name;
        int signal;
        int status;  // of the interrupted run, when it was still running
    } cases[] = {{"asked to stop", SIGINT, 130}, {"killed", SIGKILL, -1}};
    ASSERT_EQ(cli({"init", repo}).status, 0);
    write_data();
    ASSERT_EQ(cli({"backup", data}).status, 0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(copy);
        const pid_t pid = spawn({"sync", "--to", copy, "--create"});
        ASSERT_GT(pid, 0);
        // Interrupt once envelopes are on their way to the copy.
        int raw = 0;
        bool ended = false;
        for (int i = 0; i < 20000 && !ended && !has_pack(copy); ++i) {
            ended = waitpid(pid, &raw, WNOHANG) == pid;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        if (!ended) ended = waitpid(pid, &raw, WNOHANG) == pid;
        if (!ended) {
            kill(pid, c.signal);
            ASSERT_EQ(waitpid(pid, &raw, 0), pid);
        }
        // On a busy machine the copy may have ended before the signal.
        const bool finished = WIFEXITED(raw) && WEXITSTATUS(raw) == 0;
        if (!finished && c.signal == SIGKILL) {
            EXPECT_TRUE(WIFSIGNALED(raw));
        } else if (!finished) {
            EXPECT_EQ(WEXITSTATUS(raw), c.status) << "a stopped copy says so";
        }
        const Outcome again = cli({"sync", "--to", copy});
        ASSERT_EQ(again.status, 0) << again.out;
        // Killed, the record may have been written just before the signal.
        if (c.signal == SIGINT && !finished) {
            EXPECT_NE(again.out.find("1 backups copied"), std::string::npos) << again.out;
        }
        EXPECT_NE(cli({"sync", "--to", copy}).out.find("0 backups copied"), std::string::npos);
    }
    // The copy on its own: sound, and the files come back byte for byte.
    ASSERT_EQ(cli({"init", copy}).status, 0);
    const Outcome check = cli({"check"});
    EXPECT_EQ(check.status, 0) << check.out;
    const Outcome restored = cli({"restore", data, "--to", dir.file("back")});
    ASSERT_EQ(restored.status, 0) << restored.out;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
        if (!e.is_regular_file()) continue;
        const std::string rel = fs::relative(e.path(), data).string();
        EXPECT_TRUE(dir.read("back/data/" + rel) == dir.read("data/" + rel)) << rel;
    }
}

}  // namespace
}  // namespace backup
