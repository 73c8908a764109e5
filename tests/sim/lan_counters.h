// What the simulation reads from the kernel about the lab: frame counters of
// a namespace's interfaces, its UDP and TCP counters, and a service's memory.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace backup::test {

struct LinkCounters {
    uint64_t rx_bytes = 0;
    uint64_t rx_packets = 0;
    uint64_t tx_bytes = 0;
    uint64_t tx_packets = 0;
};

// Every interface of the namespace by name (its /proc/net/dev); empty when
// it cannot be read.
std::map<std::string, LinkCounters> link_counters(const std::string& netns);

struct ProtocolCounters {
    uint64_t udp_out = 0;            // datagrams handed to IP, sent or not
    uint64_t udp_send_errors = 0;    // sends refused (SndbufErrors)
    uint64_t tcp_active_opens = 0;   // connections this host began
    uint64_t tcp_passive_opens = 0;  // connections it accepted
};

// The namespace's /proc/net/snmp; all zero when it cannot be read.
ProtocolCounters protocol_counters(const std::string& netns);

struct ProcessUsage {
    uint64_t rss_kib = 0;
    uint64_t peak_rss_kib = 0;
    int threads = 0;
};

// From /proc/PID/status; nothing when the process is gone.
std::optional<ProcessUsage> process_usage(pid_t pid);

// The standard output of a program (no shell), empty when it cannot run.
std::string command_output(const std::vector<std::string>& argv);

}  // namespace backup::test
