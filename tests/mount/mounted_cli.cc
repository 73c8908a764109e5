#include "tests/mount/mounted_cli.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

namespace backup::test {
namespace {

int exit_status(int raw) {
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Mount points are written with octal escapes for space, tab, newline and "\".
std::string unescape_mount_point(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 3), nullptr, 8));
            i += 3;
        } else {
            out += text[i];
        }
    }
    return out;
}

}  // namespace

bool mounted_at(const std::string& folder) {
    std::ifstream table("/proc/self/mounts");
    std::string device, point, rest;
    while (table >> device >> point && std::getline(table, rest))
        if (unescape_mount_point(point) == folder) return true;
    return false;
}

MountedCli::MountedCli(const std::string& home, const std::string& folder, const std::string& log)
    : folder_(folder), log_(log) {
    int out[2];
    if (::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
        // As in a terminal's foreground job: a test runner started in the
        // background may have left SIGINT ignored, and ignored it stays.
        ::signal(SIGINT, SIG_DFL);
        const int err = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(out[1], STDOUT_FILENO);
        ::dup2(err, STDERR_FILENO);
        ::close(out[0]);
        ::execl(STOWBOX_CLI, STOWBOX_CLI, "--home", home.c_str(), "mount", folder.c_str(),
                static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(out[1]);
    std::string said;
    char c;
    while (said.find('\n') == std::string::npos && ::read(out[0], &c, 1) == 1) said += c;
    out_ = out[0];  // open until the end: the program's last line must not meet a closed pipe
    if (said.find("mounted") == std::string::npos || !mounted_at(folder)) {
        const int status = stop(SIGKILL);
        ADD_FAILURE() << "the mount did not come up (status " << status << "): " << said
                      << this->log();
    }
}

MountedCli::~MountedCli() {
    if (running()) stop(SIGTERM);
}

int MountedCli::stop(int signal) {
    if (!running()) return -1;
    ::kill(pid_, signal);
    return wait();
}

int MountedCli::wait() {
    int raw = 0;
    ::waitpid(pid_, &raw, 0);
    pid_ = -1;
    ::close(out_);
    // A killed program leaves its mount behind.
    if (mounted_at(folder_)) ::umount2(folder_.c_str(), MNT_DETACH);
    return exit_status(raw);
}

std::string MountedCli::log() const {
    std::ifstream in(log_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

}  // namespace backup::test
