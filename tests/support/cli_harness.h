// The command-line tests' shared fixture: the program under test
// (STOWBOX_CLI, given by the stowbox_cli_harness library) run with a home
// folder of its own, and what came back.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/src/temp_dir.h"

extern char** environ;

namespace backup::test {

struct Outcome {
    int status;       // the exit status, -1 when ended by a signal
    std::string out;  // stdout and stderr together
};

inline std::string shell_quote(const std::string& word) {
    std::string q = "'";
    for (char c : word) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

// Runs `prefix` STOWBOX_CLI --home HOME WORDS... with no terminal to read
// from, and waits for it.
inline Outcome run_cli(const std::string& home, const std::vector<std::string>& words,
                       const std::string& prefix = "") {
    std::string command = prefix + shell_quote(STOWBOX_CLI) + " --home " + shell_quote(home);
    for (const std::string& w : words) command += " " + shell_quote(w);
    command += " 2>&1 </dev/null";
    Outcome o{0, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, "popen failed"};
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) o.out.append(buf, n);
    const int raw = pclose(pipe);
    o.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    return o;
}

// Starts STOWBOX_CLI --home HOME WORDS... in the background, its stdout and
// stderr into LOG; its pid (-1 when it could not start).
inline pid_t spawn_cli(const std::string& home, const std::vector<std::string>& words,
                       const std::string& log) {
    std::vector<std::string> argv = {STOWBOX_CLI, "--home", home};
    argv.insert(argv.end(), words.begin(), words.end());
    std::vector<char*> raw;
    for (std::string& a : argv) raw.push_back(a.data());
    raw.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, raw[0], &actions, nullptr, raw.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// A test folder with the usual places in it, and the program run with
// `home` as its home.
class CliHarness : public ::testing::Test {
  protected:
    explicit CliHarness(const std::string& folder_prefix = "stowbox-test") : dir(folder_prefix) {}

    TempDir dir;
    std::string home = dir.file("home");
    std::string repo = dir.file("repo");
    std::string data = dir.file("data");
    std::string prefix;  // put before the program: another user, a working folder

    Outcome cli(const std::vector<std::string>& words) const {
        return run_cli(home, words, prefix);
    }
    Outcome ok_cli(const std::vector<std::string>& words) const {
        Outcome o = cli(words);
        EXPECT_EQ(o.status, 0) << o.out;
        return o;
    }
    pid_t spawn(const std::vector<std::string>& words, const std::string& log) const {
        return spawn_cli(home, words, log);
    }
};

}  // namespace backup::test
