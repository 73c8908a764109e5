/*
 * Runs the program named by STOWBOX_CUTFS as a child that mounts a TempDir's "backing" folder at
 * its "mnt" folder, adding --keep-all or --keep-prefix with the seed according to the CutKeeps
 * value. mount() forks and execs it, then polls /proc/self/mounts until the mount shows. cut()
 * unmounts and reaps the child; once it has exited, the backing folder holds the kept state. The
 * constructor mounts at once and the destructor cuts while a daemon is recorded, so callers
 * alternate cut() and mount().
 */
#include "tests/powercut/cut_mount.h"

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <chrono>
#include <thread>
#include <vector>

namespace backup::test {
namespace {

bool mounted_at(const std::string& path) {
    std::ifstream table("/proc/self/mounts");
    std::string device, point, rest;
    // Each table line is device, mount point, then the rest, which getline reads and drops so the
    // next pass starts on a fresh line.
    while (table >> device >> point && std::getline(table, rest))
        if (point == path) return true;
    return false;
}

std::string cutfs_program() {
    const char* path = std::getenv("STOWBOX_CUTFS");
    // An unset or empty variable throws here, before any fork, so no child is started without a
    // program.
    if (path == nullptr || *path == '\0') throw std::runtime_error("STOWBOX_CUTFS is not set");
    return path;
}

}  // namespace

CutMount::CutMount(CutKeeps keeps, unsigned seed) : keeps_(keeps), seed_(seed) {
    ::mkdir(backing().c_str(), 0700);
    ::mkdir(at().c_str(), 0700);
    // The mkdir results are ignored; if cutfs cannot mount, mount() throws out of the constructor.
    mount();
}

CutMount::~CutMount() {
    if (daemon_ > 0) cut();
}

std::string CutMount::at(const std::string& name) const {
    return dir_.file(name.empty() ? "mnt" : "mnt/" + name);
}

std::string CutMount::backing(const std::string& name) const {
    return dir_.file(name.empty() ? "backing" : "backing/" + name);
}

void CutMount::mount() {
    const std::string program = cutfs_program();
    // The strings live in words for the whole call; argv only points into them, and the forked
    // child sees the same memory when it calls execv.
    std::vector<std::string> words = {program, backing(), at()};
    if (keeps_ == CutKeeps::everything) words.push_back("--keep-all");
    if (keeps_ == CutKeeps::some_writes) {
        words.push_back("--keep-prefix");
        words.push_back(std::to_string(seed_));
    }
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    daemon_ = ::fork();
    if (daemon_ == 0) {
        ::execv(program.c_str(), argv.data());
        ::_exit(127);
    }
    wait_until_mounted(true);
}

// The daemon applies the cut when the kernel tells it the file system is
// gone, and exits after; its exit is the event waited for.
void CutMount::cut() {
    // A plain unmount fails on a busy mount; the lazy detach still ends the mount, and the
    // daemon's exit follows once nothing uses it.
    if (::umount2(at().c_str(), 0) != 0) ::umount2(at().c_str(), MNT_DETACH);
    int status = 0;
    ::waitpid(daemon_, &status, 0);
    // Cleared so the destructor does not cut a second time.
    daemon_ = -1;
}

void CutMount::wait_until_mounted(bool mounted) const {
    while (mounted_at(at()) != mounted) {
        int status = 0;
        // Reaping the child here means an early exit throws instead of polling forever.
        if (::waitpid(daemon_, &status, WNOHANG) == daemon_)
            throw std::runtime_error("cutfs ended before it mounted");
        std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a poll, not a timed wait
    }
}

}  // namespace backup::test
