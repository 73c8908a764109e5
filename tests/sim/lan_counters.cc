/*
 * Reads kernel counters for the simulation. `command_output` spawns a program without a shell and
 * collects its standard output through a pipe. The namespace readers use it to run `cat` through
 * `ip netns exec`, so that /proc/net/dev and /proc/net/snmp show the counters of that namespace.
 * `process_usage` reads /proc/PID/status directly. A source that cannot be read gives an empty
 * map, zeros or nothing rather than an error.
 */
#include "tests/sim/lan_counters.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>

extern char** environ;

namespace backup::test {
namespace {

std::string output_in(const std::string& netns, const std::string& file) {
    return command_output({"ip", "netns", "exec", netns, "cat", file});
}

// The value under `field` of a "Name: field field..." / "Name: value value..."
// pair of lines of /proc/net/snmp.
uint64_t snmp_value(const std::string& text, const std::string& group, const std::string& field) {
    std::istringstream lines(text);
    std::string header, values;
    const std::string tag = group + ":";
    while (std::getline(lines, header)) {
        // Only a header that starts with "Group: " matches, so "Udp: " does not match a "UdpLite:"
        // line; the line after the header holds its values.
        if (header.rfind(tag + " ", 0) != 0 || !std::getline(lines, values)) continue;
        std::istringstream names(header), numbers(values);
        std::string name, number;
        // Names and numbers are walked in lockstep; both lines open with the same "Udp:" token,
        // which keeps their positions aligned.
        while (names >> name && numbers >> number)
            if (name == field) return std::stoull(number);
    }
    return 0;
}

}  // namespace

std::string command_output(const std::vector<std::string>& argv) {
    int pipe_ends[2];
    // O_CLOEXEC keeps both ends out of the child except through the dup2 onto descriptor 1, whose
    // copy does not carry the flag.
    if (pipe2(pipe_ends, O_CLOEXEC) != 0) return {};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 1);
    // The child's standard error goes to /dev/null, so only standard output is captured.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent must close its write end, or read would never see end of file after the child
    // exits.
    close(pipe_ends[1]);
    std::string out;
    char buffer[4096];
    // Reads until end of file, retries reads cut short by a signal, stops on any other error, and
    // is skipped entirely when the spawn failed.
    for (ssize_t n; error == 0 && (n = read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (n > 0) out.append(buffer, static_cast<size_t>(n));
        else if (errno != EINTR) break;
    }
    close(pipe_ends[0]);
    // Reaps the child so that it does not linger; its exit status is not used.
    if (error == 0) waitpid(pid, nullptr, 0);
    return out;
}

std::map<std::string, LinkCounters> link_counters(const std::string& netns) {
    std::map<std::string, LinkCounters> links;
    std::istringstream lines(output_in(netns, "/proc/net/dev"));
    std::string line;
    while (std::getline(lines, line)) {
        const size_t colon = line.find(':');
        // Skips the two header lines of /proc/net/dev, which contain '|', and any line that has no
        // colon.
        if (colon == std::string::npos || line.find('|') != std::string::npos) continue;
        std::istringstream name_part(line.substr(0, colon));
        std::string name;
        name_part >> name;
        // rx: bytes packets errs drop fifo frame compressed multicast; then tx.
        std::istringstream fields(line.substr(colon + 1));
        uint64_t v[16] = {};
        for (uint64_t& field : v) fields >> field;
        // A line whose fields stop at a non-numeric token is skipped; a line that merely ends
        // early keeps zero for the fields it lacks.
        if (!fields && !fields.eof()) continue;
        // Fields 0 and 1 are received bytes and packets, and fields 8 and 9 are transmitted bytes
        // and packets.
        links[name] = {v[0], v[1], v[8], v[9]};
    }
    return links;
}

ProtocolCounters protocol_counters(const std::string& netns) {
    const std::string text = output_in(netns, "/proc/net/snmp");
    return {snmp_value(text, "Udp", "OutDatagrams"), snmp_value(text, "Udp", "SndbufErrors"),
            snmp_value(text, "Tcp", "ActiveOpens"), snmp_value(text, "Tcp", "PassiveOpens")};
}

std::optional<ProcessUsage> process_usage(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    if (!in) return std::nullopt;
    ProcessUsage usage;
    std::string key;
    while (in >> key) {
        // Status lines look like "VmRSS:   1234 kB"; a key that never appears leaves its field at
        // zero.
        if (key == "VmRSS:") in >> usage.rss_kib;
        else if (key == "VmHWM:") in >> usage.peak_rss_kib;
        else if (key == "Threads:") in >> usage.threads;
        // Drops the rest of the line, such as the "kB" unit, so that the next token read is the
        // next key.
        in.ignore(1 << 20, '\n');
    }
    return usage;
}

}  // namespace backup::test
