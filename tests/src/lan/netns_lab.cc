/*
 * Builds throwaway Linux network labs: one switch namespace holding a bridge, plus one namespace
 * per host joined to it by a veth pair and addressed 192.168.77.(10+host)/24. Setup runs the `ip`
 * tool via posix_spawnp with no shell, and must() turns a nonzero exit into an exception, so a
 * failing constructor deletes what it made, newest first, and rethrows. Namespace names embed the
 * creating pid, which lets a later lab delete namespaces whose owner has died. LabProcess owns a
 * pid started inside a host with `ip netns exec` and kills it on destruction unless wait already
 * collected it.
 */
#include "tests/src/lan/netns_lab.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <stdexcept>
#include <thread>

// Passed to posix_spawnp so children inherit this process's environment.
extern char** environ;

namespace backup::test {
namespace {

constexpr char kPrefix[] = "sbxlab-";
constexpr char kNetnsFolder[] = "/run/netns";
constexpr char kLockFile[] = "/run/lock/stowbox-netns-lab.lock";

// Runs a program (no shell) with output and errors to `log` (/dev/null when
// empty); returns its pid.
pid_t spawn(const std::vector<std::string>& argv, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = log.empty() ? "/dev/null" : log;
    posix_spawn_file_actions_addopen(&actions, 1, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    // Added after the open of fd 1, so stderr joins the log rather than the old stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // The p variant searches PATH, so "ip" is found by name.
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    return error == 0 ? pid : -1;
}

int run(const std::vector<std::string>& argv) {
    const pid_t pid = spawn(argv, {});
    if (pid < 0) return -1;
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return -1;
    // Death by signal counts as -1, like a failed spawn, so must() treats it as failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void must(const std::vector<std::string>& argv) {
    if (run(argv) == 0) return;
    std::string line;
    for (const std::string& a : argv) line += a + " ";
    throw std::runtime_error("failed: " + line);
}

bool alive(pid_t pid) {
    // EPERM means the process exists but may not be signalled, so it still counts as alive.
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Namespaces of labs whose process is gone (killed before it could clean up).
void remove_stale_namespaces() {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(kNetnsFolder, ec)) {
        const std::string name = entry.path().filename();
        if (name.rfind(kPrefix, 0) != 0) continue;
        // atoi stops at the dash after the pid: "sbxlab-4321-0-h2" gives 4321; a name without
        // leading digits gives 0 and is kept.
        const pid_t owner = std::atoi(name.c_str() + sizeof kPrefix - 1);
        if (owner > 0 && !alive(owner)) run({"ip", "netns", "delete", name});
    }
}

int open_lock_file() {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(kLockFile).parent_path(), ignored);
    // O_CLOEXEC keeps spawned children from inheriting the descriptor and holding the flock after
    // it is closed here.
    return open(kLockFile, O_RDWR | O_CREAT | O_CLOEXEC, 0600);
}

}  // namespace

// ---- processes -------------------------------------------------------------------------------

LabProcess::~LabProcess() {
    // A pid of zero or less means never started or already reaped by wait.
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int LabProcess::wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (pid_ > 0) {
        int status = 0;
        // WNOHANG polls every 20 ms so the limit holds; on timeout pid_ stays set, leaving the
        // kill to the destructor, and a later call returns the cached status.
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            pid_ = -1;
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status_;
}

// ---- the lab ---------------------------------------------------------------------------------

NetnsLab::MachineLock::MachineLock() : fd(open_lock_file()) {
    if (fd < 0) throw std::runtime_error(std::string("cannot open ") + kLockFile);
    // Blocks until other holders release; retried only on EINTR.
    while (flock(fd, LOCK_EX) != 0)
        if (errno != EINTR) throw std::runtime_error(std::string("cannot lock ") + kLockFile);
}

NetnsLab::MachineLock::~MachineLock() {
    // Closing the descriptor releases the flock.
    close(fd);
}

std::string NetnsLab::unavailable_reason() {
    if (geteuid() != 0) return "network namespace tests need root; skipped";
    const MachineLock lock;
    // The pid in the name lets stale cleanup remove this probe namespace if the process dies
    // first.
    const std::string probe = kPrefix + std::to_string(getpid()) + "-probe";
    if (run({"ip", "netns", "add", probe}) != 0)
        return "`ip netns add` is not permitted here (or ip is missing); skipped";
    const bool veth = run({"ip", "-n", probe, "link", "add", "name", "a", "type", "veth", "peer",
                           "name", "b"}) == 0;
    // Deleted before the veth result is reported.
    run({"ip", "netns", "delete", probe});
    if (!veth) return "veth links cannot be made in a network namespace here; skipped";
    return {};
}

NetnsLab::NetnsLab(int hosts) {
    // Shared across labs in one process: pid 4321 yields prefixes "sbxlab-4321-0-", then
    // "sbxlab-4321-1-".
    static std::atomic<int> labs{0};
    prefix_ = kPrefix + std::to_string(getpid()) + "-" + std::to_string(labs++) + "-";
    remove_stale_namespaces();
    try {
        build(hosts);
    } catch (...) {
        remove_all();
        throw;
    }
}

NetnsLab::~NetnsLab() {
    remove_all();
}

std::string NetnsLab::address_of(int host) {
    return "192.168.77." + std::to_string(10 + host);
}

void NetnsLab::build(int hosts) {
    switch_name_ = prefix_ + "sw";
    must({"ip", "netns", "add", switch_name_});
    // Recorded right after creation so remove_all deletes it even if a later step throws.
    made_.push_back(switch_name_);
    must({"ip", "-n", switch_name_, "link", "add", "name", "br0", "type", "bridge"});
    must({"ip", "-n", switch_name_, "link", "set", "br0", "up"});
    for (int host = 0; host < hosts; ++host) add_host(host);
}

void NetnsLab::add_host(int host) {
    const std::string name = prefix_ + "h" + std::to_string(host);
    const std::string port = switch_port_of(host);
    must({"ip", "netns", "add", name});
    made_.push_back(name);
    host_names_.push_back(name);
    must({"ip", "-n", name, "link", "set", "lo", "up"});
    // Made inside the host with its peer end placed in the switch: the
    // machine's own namespace never holds either end.
    must({"ip", "-n", name, "link", "add", "name", "eth0", "type", "veth", "peer", "name", port,
          "netns", switch_name_});
    must({"ip", "-n", switch_name_, "link", "set", port, "master", "br0"});
    must({"ip", "-n", switch_name_, "link", "set", port, "up"});
    // The shared /24 puts every host on one subnet behind the bridge.
    must({"ip", "-n", name, "addr", "add", address_of(host) + "/24", "dev", "eth0"});
    must({"ip", "-n", name, "link", "set", "eth0", "up"});
}

void NetnsLab::remove_all() noexcept {
    // Reverse order deletes hosts before the switch; exit codes are not checked, so every
    // namespace is attempted.
    for (auto it = made_.rbegin(); it != made_.rend(); ++it) run({"ip", "netns", "delete", *it});
    made_.clear();
}

LabProcess NetnsLab::start(int host, const std::vector<std::string>& argv,
                           const std::string& log) const {
    std::vector<std::string> full = {"ip", "netns", "exec", namespace_of(host)};
    full.insert(full.end(), argv.begin(), argv.end());
    const pid_t pid = spawn(full, log);
    // argv.at(0) throws if argv is empty.
    if (pid < 0) throw std::runtime_error("cannot start " + argv.at(0));
    return LabProcess(pid);
}

}  // namespace backup::test
