/*
 * Builds and drives an organisation of CLI installations inside a namespace lab. The constructor
 * makes each host's private HOME and has a separate seed installation export the organisation key
 * to folder/org. `prepare` then joins the hosts to that key, creates their repositories and data
 * folders, and brings their links up. Each command runs in a host's namespace with HOME and --home
 * set to that host's folder, logging to a freshly numbered file whose contents become the output.
 * Per-host service processes live in `services_`, which the destructor empties.
 */
#include "tests/sim/organisation.h"

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "src/replication/peer_file.h"

namespace backup::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Each CLI command gets three minutes before `wait` gives up on it.
constexpr milliseconds kCommandPatience{180'000};

std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Text whose bytes repeat across hosts only where `seed` does.
std::string lines_of(const std::string& seed, size_t bytes) {
    std::string text;
    for (uint64_t i = 0; text.size() < bytes; ++i)
        text += seed + " line " + std::to_string(i * 2654435761u % 1000003) + "\n";
    return text;
}

void write_data_folder(const std::string& folder, int h) {
    std::filesystem::create_directories(folder + "/docs");
    // Each host gets its own text of about 300,000 bytes, plus a 600,000-byte text that is
    // identical on every host.
    std::ofstream(folder + "/docs/own.txt", std::ios::binary)
        << lines_of("host " + std::to_string(h), 300'000);
    std::ofstream(folder + "/shared.txt", std::ios::binary) << lines_of("everyone", 600'000);
}

}  // namespace

std::optional<double> seconds_until(const std::function<bool()>& done, seconds limit) {
    const auto start = std::chrono::steady_clock::now();
    while (!done()) {
        // `done` is checked before the clock, so a condition already true returns about 0 s.
        // Otherwise the result is nothing once the limit has passed.
        if (std::chrono::steady_clock::now() - start > limit) return std::nullopt;
        std::this_thread::sleep_for(milliseconds(200));
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// For example, host_range(4, {1}) gives {0, 2, 3}.
std::vector<int> host_range(int count, const std::set<int>& leave_out) {
    std::vector<int> hosts;
    for (int h = 0; h < count; ++h)
        if (!leave_out.count(h)) hosts.push_back(h);
    return hosts;
}

// Members are built in declaration order: the lab, then the neighbour room, then one empty service
// slot per host.
Organisation::Organisation(std::string cli, std::string folder, int hosts)
    : cli_(std::move(cli)), folder_(std::move(folder)), lab_(hosts), neighbours_(hosts), services_(hosts) {
    for (int h = 0; h < hosts; ++h) {
        std::filesystem::create_directories(home(h));
        // Gives the owner full access and removes access for everyone else.
        std::filesystem::permissions(home(h), std::filesystem::perms::owner_all);
    }
    // The organisation's key comes from an installation that takes no part.
    const std::string seed = folder_ + "/seed";
    std::filesystem::create_directories(seed);
    std::filesystem::permissions(seed, std::filesystem::perms::owner_all);
    const std::string log = next_log();
    // The seed runs in host 0's namespace but with its own HOME, so it never becomes a member
    // itself.
    LabProcess made = lab_.start(
        0, {"env", "HOME=" + seed, cli_, "--home", seed, "identity", "export", folder_ + "/org"},
        log);
    // On failure the exception carries the command's log.
    if (made.wait(kCommandPatience) != 0)
        throw std::runtime_error("identity export failed: " + read_all(log));
}

Organisation::~Organisation() {
    services_.clear();  // before the lab goes
}

std::string Organisation::home(int h) const {
    return folder_ + "/host" + std::to_string(h);
}

std::string Organisation::data(int h) const {
    return home(h) + "/data";
}

std::string Organisation::next_log() {
    // The counter is increased first, so the first log is cli1.log and no two commands share a
    // log.
    return folder_ + "/cli" + std::to_string(++commands_) + ".log";
}

std::vector<std::string> Organisation::command(int h, std::vector<std::string> words) const {
    // For host 2, {"init", X} becomes env HOME=folder/host2 cli --home folder/host2 init X.
    words.insert(words.begin(), {"env", "HOME=" + home(h), cli_, "--home", home(h)});
    return words;
}

CliResult Organisation::cli(int h, std::vector<std::string> words) {
    const std::string log = next_log();
    LabProcess process = lab_.start(h, command(h, std::move(words)), log);
    const int status = process.wait(kCommandPatience);
    return {status, read_all(log)};
}

std::vector<CliResult> Organisation::cli_each(
    const std::vector<int>& hosts, const std::function<std::vector<std::string>(int)>& words,
    size_t at_once) {
    std::vector<CliResult> results;
    // Runs the hosts in batches: every process of a batch starts before any is waited on. For
    // example, 20 hosts at 8 at once run as batches of 8, 8 and 4, and the results keep host
    // order.
    for (size_t first = 0; first < hosts.size(); first += at_once) {
        const size_t end = std::min(hosts.size(), first + at_once);
        std::vector<std::pair<LabProcess, std::string>> running;
        for (size_t i = first; i < end; ++i) {
            const std::string log = next_log();
            running.emplace_back(lab_.start(hosts[i], command(hosts[i], words(hosts[i])), log),
                                 log);
        }
        for (auto& [process, log] : running) {
            const int status = process.wait(kCommandPatience);
            results.push_back({status, read_all(log)});
        }
    }
    return results;
}

void Organisation::prepare(const std::vector<int>& hosts) {
    const std::string org = folder_ + "/org";
    // Index i of the results maps back to hosts[i] because `cli_each` keeps host order.
    const auto check = [&](const std::vector<CliResult>& results, const char* what) {
        for (size_t i = 0; i < results.size(); ++i)
            if (results[i].status != 0)
                throw std::runtime_error(std::string(what) + " failed on host " +
                                         std::to_string(hosts[i]) + ": " + results[i].output);
    };
    check(cli_each(hosts,
                   [&](int h) {
                       return std::vector<std::string>{"identity", "join", org, "--machine",
                                                       machine(h)};
                   }),
          "identity join");
    check(cli_each(hosts,
                   [&](int h) { return std::vector<std::string>{"init", home(h) + "/repo"}; }),
          "init");
    // The link comes up last, so a host appears on the LAN only once it has joined and has a
    // repository and data.
    for (const int h : hosts) {
        write_data_folder(data(h), h);
        set_link(h, true);
    }
}

void Organisation::set_link(int h, bool up) {
    LabProcess process =
        lab_.start(h, {"ip", "link", "set", "eth0", up ? "up" : "down"}, folder_ + "/link.log");
    if (process.wait(kCommandPatience) != 0)
        throw std::runtime_error("cannot set the link of host " + std::to_string(h));
}

void Organisation::start_service(int h) {
    // Releases any earlier process object of the host before the new service is started in its
    // slot.
    services_.at(h).reset();
    services_.at(h) = std::make_unique<LabProcess>(
        lab_.start(h, command(h, {"run"}), home(h) + "/service.log"));
}

void Organisation::kill_service(int h) {
    services_.at(h).reset();
}

pid_t Organisation::service_pid(int h) const {
    // Gives -1 when the host has no service running.
    return services_.at(h) ? services_.at(h)->pid() : -1;
}

std::set<std::string> Organisation::heard_by(int h) const {
    std::set<std::string> machines;
    // Reads the peer file kept under the host's HOME and collects the machine name of each entry.
    for (const PeerEntry& peer : load_peer_file(home(h))) machines.insert(peer.machine.str());
    return machines;
}

std::string Organisation::service_log(int h) const {
    return read_all(home(h) + "/service.log");
}

std::string Organisation::service_logs(const std::vector<int>& hosts) const {
    std::string all;
    for (const int h : hosts) all += "--- host " + std::to_string(h) + "\n" + service_log(h);
    return all;
}

}  // namespace backup::test
