// `stowbox-cli mount` as a child process for tests: started on a folder and
// waited for until it says it is mounted, stopped by a signal or from
// outside, and always ended (with the mount gone) before the test's folders
// are removed.
#pragma once

#include <sys/types.h>

#include <string>

namespace backup::test {

class MountedCli {
  public:
    // Starts STOWBOX_CLI --home HOME mount FOLDER; returns once the program
    // says the folder shows the repository. A program that ends first (no
    // /dev/fuse, no fusermount3) fails the test with its words.
    MountedCli(const std::string& home, const std::string& folder, const std::string& log);
    ~MountedCli();
    MountedCli(const MountedCli&) = delete;
    MountedCli& operator=(const MountedCli&) = delete;

    bool running() const { return pid_ > 0; }
    // Sends `signal` and waits for the program's end: its exit status, -1
    // when a signal ended it.
    int stop(int signal);
    // Waits for the program to end by itself (after an unmount from outside).
    int wait();
    // Everything the program said on stderr so far.
    std::string log() const;

  private:
    std::string folder_;
    std::string log_;
    pid_t pid_ = -1;
    int out_ = -1;  // the program's stdout
};

// Whether `folder` is a mount point now (/proc/self/mounts).
bool mounted_at(const std::string& folder);

}  // namespace backup::test
