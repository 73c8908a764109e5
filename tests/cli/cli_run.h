// Running the command-line program under test (STOWBOX_CLI, given by the
// build) with a home folder of its own: the words quoted for the shell, and
// what came back.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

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

// Runs `prefix` STOWBOX_CLI --home HOME WORDS... and waits for it.
inline Outcome run_cli(const std::string& home, const std::vector<std::string>& words,
                       const std::string& prefix = "") {
    std::string command = prefix + STOWBOX_CLI + " --home " + shell_quote(home);
    for (const std::string& w : words) command += " " + shell_quote(w);
    command += " 2>&1";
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

}  // namespace backup::test
