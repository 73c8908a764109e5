// An organisation of installations (16, or STOWBOX_SIM_HOSTS) as real
// services in network namespaces on one bridge: every host hears every
// other, every host's new backup reaches 3 holders, a newer clean policy
// reaches everyone, and after one host leaves for good a new one is heard
// and its backup held. What it measured is printed as a table (and appended
// to the file STOWBOX_SIM_REPORT names). By hand: STOWBOX_SIM_HOSTS=64,
// STOWBOX_SIM_SWEEP_SECONDS (5), STOWBOX_SIM_UNPLUG_LEAVER=1.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <numeric>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "src/config/global_settings.h"
#include "tests/sim/figures.h"
#include "tests/sim/lan_counters.h"
#include "tests/sim/organisation.h"
#include "tests/src/temp_dir.h"

namespace backup::test {
namespace {

using std::chrono::seconds;

constexpr int kProductSweepSeconds = 60;  // the announcer's interval outside tests
constexpr int kIdleSweeps = 3;            // sweeps of every host in the idle window
constexpr size_t kMinHolders = 3;

int env_number(const char* name, int fallback, int low, int high) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0') return fallback;
    const int value = std::atoi(text);
    return value < low || value > high ? fallback : value;
}

int count_of(const std::string& text, const std::string& needle) {
    int count = 0;
    for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1))
        ++count;
    return count;
}

// The backup of `source` ran, and after it began a replication run began
// and ended: the backup hands its new record to the replication at its end.
bool replicated_after_backup(const std::string& log, const std::string& source) {
    const size_t backed_up = log.rfind("task " + source + ": running");
    if (backed_up == std::string::npos) return false;
    const size_t began = log.find("task <LAN replication>: running", backed_up);
    return began != std::string::npos &&
           log.find("task <LAN replication>: scheduled", began) != std::string::npos;
}

// "held_by_peers" of the only own backup in `peers --json`; -1 when none.
int held_by_peers(const std::string& json) {
    std::smatch m;
    return std::regex_search(json, m, std::regex("\"held_by_peers\": ([0-9]+)"))
               ? std::stoi(m[1].str())
               : -1;
}

// The machines whose backups `ls --json` lists.
std::set<std::string> machines_listed(const std::string& json) {
    std::set<std::string> machines;
    const std::regex pattern("\"machine\": \"([0-9]+)\"");
    for (std::sregex_iterator it(json.begin(), json.end(), pattern), end; it != end; ++it)
        machines.insert((*it)[1].str());
    return machines;
}

class OrganisationSim : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const std::string why = NetnsLab::unavailable_reason(); !why.empty())
            GTEST_SKIP() << why;
        // The services inherit it: discovery at test speed.
        setenv("STOWBOX_LAN_SWEEP_SECONDS", std::to_string(sweep).c_str(), 1);
        run_start = std::chrono::steady_clock::now();
        org.emplace(STOWBOX_CLI, dir.path(), members + 1);
        org->set_link(joiner, false);  // not on the LAN until it joins
        org->prepare(host_range(members));
        figures.add("hosts (one /24, one bridge)", std::to_string(members) + " + 1 joining");
        figures.add("announcement sweep in the run",
                    "every " + std::to_string(sweep) + " s (product: every 60 s)");
        figures.add("set-up: namespaces, identities, repositories",
                    fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start)
                              .count()) +
                        " s");
    }

    void TearDown() override {
        if (!org) return;
        figures.add("whole run (after the lab lock was had)",
                    fixed(std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start)
                              .count()) +
                        " s");
        figures.publish();
    }

    // Where the run is, on standard output, for a run that takes too long.
    void phase(const std::string& what) const {
        std::printf("[sim %6.1f s] %s\n",
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - run_start).count(),
                    what.c_str());
        std::fflush(stdout);
    }

    std::vector<int> all_but(std::set<int> leave_out) const {
        leave_out.insert(joiner);
        return host_range(members + 1, leave_out);
    }

    // Each of `hosts` lists every other of them (and maybe more).
    bool everyone_heard(const std::vector<int>& hosts) const {
        for (const int h : hosts) {
            const std::set<std::string> heard = org->heard_by(h);
            for (const int other : hosts)
                if (other != h && !heard.count(Organisation::machine(other))) return false;
        }
        return true;
    }

    // Adds each host's data folder as a daily task (the service backs it up
    // at once) and waits until each one's replication ran after it; the
    // seconds each host took.
    std::vector<double> back_up_and_replicate(const std::vector<int>& hosts) {
        phase("backups");
        const auto start = std::chrono::steady_clock::now();
        for (const CliResult& added : org->cli_each(hosts, [&](int h) {
                 return std::vector<std::string>{"tasks", "add", org->data(h), "--every", "day"};
             }))
            EXPECT_EQ(added.status, 0) << added.output;
        std::map<int, double> took;
        const auto done = [&] {
            for (const int h : hosts)
                if (!took.count(h) && replicated_after_backup(org->service_log(h), org->data(h)))
                    took[h] = std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                                            start)
                                  .count();
            return took.size() == hosts.size();
        };
        EXPECT_TRUE(seconds_until(done, patience)) << org->service_logs(hosts);
        std::vector<double> times;
        for (const auto& [h, seconds] : took) times.push_back(seconds);
        return times;
    }

    // How many peers hold each host's own backup, as the host itself counts
    // them. Several hosts at once: each asks the others' services while they
    // ask its own, so none may hold its repository while it asks.
    std::map<int, int> holders_seen_by_owners(const std::vector<int>& hosts) {
        phase("peers on " + std::to_string(hosts.size()) + " hosts");
        std::map<int, int> held;
        const std::vector<CliResult> results = org->cli_each(
            hosts, [](int) { return std::vector<std::string>{"peers", "--json"}; });
        for (size_t i = 0; i < hosts.size(); ++i) {
            EXPECT_EQ(results[i].status, 0) << results[i].output;
            held[hosts[i]] = held_by_peers(results[i].output);
        }
        return held;
    }

    // The machines whose backups each host's repository holds.
    std::map<int, std::set<std::string>> repository_contents(const std::vector<int>& hosts) {
        phase("ls on " + std::to_string(hosts.size()) + " hosts");
        std::map<int, std::set<std::string>> contents;
        const std::vector<CliResult> results =
            org->cli_each(hosts, [](int) { return std::vector<std::string>{"ls", "--json"}; });
        for (size_t i = 0; i < hosts.size(); ++i) {
            EXPECT_EQ(results[i].status, 0) << results[i].output;
            contents[hosts[i]] = machines_listed(results[i].output);
        }
        return contents;
    }

    // Seconds of one `peers --json` on host h alone (it asks every peer).
    double peers_call_seconds(int h) {
        const auto start = std::chrono::steady_clock::now();
        const CliResult result = org->cli(h, {"peers", "--json"});
        EXPECT_EQ(result.status, 0) << result.output;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }

    // Backups of other machines in host h's repository.
    size_t copies_held(int h, const std::set<std::string>& machines) const {
        return machines.size() - machines.count(Organisation::machine(h));
    }

    uint64_t tcp_opens(const std::vector<int>& hosts) const {
        uint64_t opens = 0;
        for (const int h : hosts)
            opens += protocol_counters(org->lab().namespace_of(h)).tcp_active_opens;
        return opens;
    }

    void add_memory_figures(const std::vector<int>& hosts, const std::string& when) {
        std::vector<double> rss, peak, threads;
        for (const int h : hosts) {
            const std::optional<ProcessUsage> usage = process_usage(org->service_pid(h));
            ASSERT_TRUE(usage) << "the service of host " << h << " is gone\n"
                               << org->service_log(h);
            rss.push_back(usage->rss_kib / 1024.0);
            peak.push_back(usage->peak_rss_kib / 1024.0);
            threads.push_back(usage->threads);
        }
        figures.add("RSS per service, " + when + " (MiB)", spread(rss));
        figures.add("peak RSS per service, " + when + " (MiB)", spread(peak));
        figures.add("threads per service, " + when, spread(threads, 0));
    }

    void measure_idle_chatter(const std::vector<int>& hosts);

    const int members = env_number("STOWBOX_SIM_HOSTS", 16, 5, 200);
    const int sweep = env_number("STOWBOX_SIM_SWEEP_SECONDS", 5, 1, 3600);
    const int joiner = members;  // a spare host, off the LAN until it joins
    const bool unplug_leaver = env_number("STOWBOX_SIM_UNPLUG_LEAVER", 0, 0, 1) == 1;
    const seconds patience{60 + 3 * sweep + members};  // generous: a loaded 2-core machine
    std::chrono::steady_clock::time_point run_start;
    TempDir dir{"stowbox-sim"};
    std::optional<Organisation> org;
    Figures figures{"An organisation of " + std::to_string(members) + " installations"};
};

// Frames and bytes each host puts on the LAN over a few of its own sweeps
// (the bridge port's receive counters), and what the bridge hands it.
void OrganisationSim::measure_idle_chatter(const std::vector<int>& hosts) {
    const std::string sw = org->lab().switch_namespace();
    const auto sweeps_of = [&](int h) {
        return count_of(org->service_log(h), "task <LAN announcer>: running");
    };
    std::map<int, int> sweeps_before;
    std::map<int, ProtocolCounters> udp_before;
    for (const int h : hosts) {
        sweeps_before[h] = sweeps_of(h);
        udp_before[h] = protocol_counters(org->lab().namespace_of(h));
    }
    const auto links_before = link_counters(sw);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(seconds_until(
        [&] {
            for (const int h : hosts)
                if (sweeps_of(h) < sweeps_before[h] + kIdleSweeps) return false;
            return true;
        },
        patience + seconds(kIdleSweeps * sweep)));
    const auto links_after = link_counters(sw);
    const double window =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<double> frames, bytes, received, datagrams, errors;
    double all_frames = 0;
    for (const int h : hosts) {
        const std::string port = NetnsLab::switch_port_of(h);
        const LinkCounters& a = links_before.at(port);
        const LinkCounters& b = links_after.at(port);
        // The sweeps that began in the window (a sweep's ARP requests trail it
        // by up to 3 s, so the window's edges even out).
        const double sweeps = sweeps_of(h) - sweeps_before[h];
        const ProtocolCounters udp = protocol_counters(org->lab().namespace_of(h));
        frames.push_back((b.rx_packets - a.rx_packets) / sweeps);
        bytes.push_back((b.rx_bytes - a.rx_bytes) / sweeps);
        received.push_back((b.tx_bytes - a.tx_bytes) / sweeps);
        datagrams.push_back((udp.udp_out - udp_before[h].udp_out) / sweeps);
        errors.push_back(udp.udp_send_errors - udp_before[h].udp_send_errors);
        all_frames += (b.rx_packets - a.rx_packets) / sweeps;
    }
    const double sweeps_per_hour = 3600.0 / kProductSweepSeconds;
    std::vector<double> hourly, hourly_received;
    for (const double b : bytes) hourly.push_back(b * sweeps_per_hour / 1024);
    for (const double r : received) hourly_received.push_back(r * sweeps_per_hour / 1024);
    figures.add("idle window measured", fixed(window) + " s, " + std::to_string(kIdleSweeps) +
                                            "+ sweeps per host");
    figures.add("discovery datagrams sent per host per sweep", spread(datagrams, 0));
    // A datagram the kernel drops (SndbufErrors) is not reported to the
    // sender; a sweep that fails is, and would mean the hosts still share
    // too small a neighbour table.
    const double send_errors = std::accumulate(errors.begin(), errors.end(), 0.0);
    for (const int h : hosts)
        EXPECT_EQ(count_of(org->service_log(h), "task <LAN announcer>: scheduled (last run failed"),
                  0)
            << org->service_log(h);
    figures.add("datagrams dropped by the sender's kernel in the window (all hosts)",
                fixed(send_errors, 0));
    figures.add("frames per host per sweep (datagrams that left + ARP)", spread(frames, 0));
    figures.add("bytes sent per host per sweep", spread(bytes, 0));
    figures.add("bytes received per host per sweep", spread(received, 0));
    figures.add("frames on the LAN per round of sweeps (all hosts)", fixed(all_frames, 0));
    figures.add("sent per host per hour at the product's 60 s sweep (KiB)", spread(hourly));
    figures.add("received per host per hour at 60 s (KiB)", spread(hourly_received));
}

TEST_F(OrganisationSim, HearReplicateSpreadLeaveAndJoin) {
    const std::vector<int> everyone = all_but({});

    // Discovery: every host hears every other.
    for (const int h : everyone) org->start_service(h);
    const std::optional<double> heard =
        seconds_until([&] { return everyone_heard(everyone); }, patience);
    ASSERT_TRUE(heard) << org->service_logs(everyone);
    figures.add("all heard all, from the last service start (peer files)",
                fixed(*heard) + " s");
    for (const int h : everyone)
        EXPECT_EQ(org->heard_by(h).size(), everyone.size() - 1) << "host " << h;
    add_memory_figures(everyone, "idle after discovery");

    phase("idle chatter");
    measure_idle_chatter(everyone);

    // Every host's new backup reaches at least 3 holders.
    const uint64_t opens_before = tcp_opens(everyone);
    const std::vector<double> replicated = back_up_and_replicate(everyone);
    figures.add("task added -> backup held by >= 3 peers (s)", spread(replicated));
    figures.add("TCP connections opened while replicating (all hosts)",
                std::to_string(tcp_opens(everyone) - opens_before));
    std::vector<double> held;
    for (const auto& [h, count] : holders_seen_by_owners(everyone)) {
        EXPECT_GE(count, static_cast<int>(kMinHolders)) << "host " << h;
        held.push_back(count);
    }
    figures.add("holders per backup, as its owner counts them", spread(held, 0));
    const auto contents = repository_contents(everyone);
    std::vector<double> fan_in;
    for (const auto& [h, machines] : contents) fan_in.push_back(copies_held(h, machines));
    figures.add("other hosts' backups held per host (replication fan-in)", spread(fan_in, 0));
    add_memory_figures(everyone, "after replication");
    const double peers_alive = peers_call_seconds(0);
    // The host that leaves for good is the one holding the most copies
    // (host 0 stays: it makes the push).
    int leaver = 1;
    for (const int h : everyone)
        if (h != 0 && copies_held(h, contents.at(h)) > copies_held(leaver, contents.at(leaver)))
            leaver = h;
    phase("push");
    // A newer clean policy, made on host 0 while its service was down,
    // reaches everyone once it is back.
    org->kill_service(0);
    {
        GlobalSettings global(org->home(0));
        global.set_expire_months(7);
        ASSERT_EQ(global.save(), backup::ok);
    }
    const uint64_t opens_before_push = tcp_opens(everyone);
    org->start_service(0);
    const std::optional<double> pushed = seconds_until(
        [&] {
            for (const int h : everyone)
                if (GlobalSettings(org->home(h)).expire_months() != 7) return false;
            return true;
        },
        patience);
    EXPECT_TRUE(pushed) << org->service_logs(everyone);
    figures.add("settings push: restart of host 0 -> policy on every host",
                pushed ? fixed(*pushed) + " s" : "not everywhere");
    figures.add("TCP connections opened by the push (all hosts)",
                std::to_string(tcp_opens(everyone) - opens_before_push));

    phase("leave and join");
    // One host leaves for good (service gone, off the LAN), one joins.
    org->kill_service(leaver);
    // Unplugged, a gone machine costs every connection to it the kernel's
    // whole SYN timeout (about 130 s); left on the LAN it refuses at once.
    if (unplug_leaver) org->set_link(leaver, false);
    figures.add("the leaver", unplug_leaver ? "service gone, machine off the LAN"
                                            : "service gone, machine still on the LAN");
    const std::vector<int> stayed = all_but({leaver});
    org->prepare({joiner});
    org->start_service(joiner);
    std::vector<int> now_members = stayed;
    now_members.push_back(joiner);
    const std::optional<double> joined =
        seconds_until([&] { return everyone_heard(now_members); }, patience);
    ASSERT_TRUE(joined) << org->service_logs({joiner});
    figures.add("joiner started -> it and every host heard each other", fixed(*joined) + " s");
    size_t still_listed = 0;
    for (const int h : stayed) still_listed += org->heard_by(h).count(Organisation::machine(leaver));
    figures.add("hosts still listing the leaver afterwards",
                std::to_string(still_listed) + " of " + std::to_string(stayed.size()));

    const std::vector<double> joiner_replicated = back_up_and_replicate({joiner});
    figures.add("joiner's task added -> its backup held by >= 3 peers",
                spread(joiner_replicated));
    EXPECT_GE(holders_seen_by_owners({joiner}).at(joiner), static_cast<int>(kMinHolders));

    // The leaver's backups keep their holders; the backups it held lose one,
    // and nothing copies them again before the daily full pass.
    const auto holders_of = [&](const std::map<int, std::set<std::string>>& contents, int owner) {
        size_t holders = 0;
        for (const auto& [h, machines] : contents)
            holders += h != owner && machines.count(Organisation::machine(owner));
        return holders;
    };
    const auto after_leaving = repository_contents(now_members);
    EXPECT_GE(holders_of(after_leaving, leaver), kMinHolders);
    figures.add("holders of the leaver's backup after it left",
                std::to_string(holders_of(after_leaving, leaver)));
    figures.add("copies the leaver held", std::to_string(copies_held(leaver, contents.at(leaver))));
    std::vector<int> short_of_copies;
    for (const int h : stayed)
        if (holders_of(after_leaving, h) < kMinHolders) short_of_copies.push_back(h);
    figures.add("backups down to fewer than 3 live holders once the leaver went",
                std::to_string(short_of_copies.size()) + " (copied again only by the next full pass)");
    figures.add("one `peers` call (asks every peer): all alive / one gone",
                fixed(peers_alive) + " s / " + fixed(peers_call_seconds(0)) + " s");

    // What the daily full pass does for them, run now: the joiner is a candidate.
    phase("replicate");
    const size_t joiner_held_before = copies_held(joiner, after_leaving.at(joiner));
    const auto replicate_start = std::chrono::steady_clock::now();
    for (const CliResult& r : org->cli_each(
             short_of_copies, [](int) { return std::vector<std::string>{"replicate"}; }, 1))
        EXPECT_EQ(r.status, 0) << r.output;
    const double replicate_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - replicate_start).count();
    const auto replicated_again = repository_contents(now_members);
    for (const int h : short_of_copies)
        EXPECT_GE(holders_of(replicated_again, h), kMinHolders) << "host " << h;
    figures.add("`replicate` on those hosts, one after another (the full pass, by hand)",
                fixed(replicate_seconds) + " s; the joiner got " +
                    std::to_string(copies_held(joiner, replicated_again.at(joiner)) -
                                   joiner_held_before) +
                    " of the copies");
    add_memory_figures(now_members, "at the end");
}

}  // namespace
}  // namespace backup::test
