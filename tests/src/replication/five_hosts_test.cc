// Five installations of one organisation (and one of another) as real
// `stowbox-cli run` services in network namespaces of their own: they find
// each other, a backup ends up on 3 to 5 of the others and restores byte for
// byte from one of them, a backup deleted at home is fetched back, and a
// newer clean policy reaches everyone.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include "src/config/global_settings.h"
#include "src/replication/peer_file.h"
#include "tests/src/lan/netns_lab.h"
#include "tests/src/temp_dir.h"

namespace backup::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Both the number of organisation hosts and the index of the stranger, so the lab holds six hosts,
// 0 to 5.
constexpr int kOrganisation = 5;  // hosts 0..4; host 5 belongs to another organisation
// Bounds both each eventually() wait and each command's run time.
constexpr auto kPatience = seconds(60);

// A file that cannot be opened reads as an empty string.
std::string read_all(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Polls `done` until it holds or the patience runs out.
bool eventually(const std::function<bool()>& done) {
    // The deadline is fixed once. `done` is always tried at least once, then polled every 100 ms
    // until it holds or the deadline passes.
    const auto limit = std::chrono::steady_clock::now() + kPatience;
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        std::this_thread::sleep_for(milliseconds(100));
    }
    return true;
}

class FiveHosts : public ::testing::Test {
  protected:
    void SetUp() override {
        // The whole fixture is skipped when NetnsLab gives a reason it cannot run here.
        if (const std::string why = NetnsLab::unavailable_reason(); !why.empty())
            GTEST_SKIP() << why;
        // Set before the lab starts any process, so every service inherits the 2 second sweep.
        setenv("STOWBOX_LAN_SWEEP_SECONDS", "2", 1);  // the services inherit it
        // kOrganisation + 1 hosts, the stranger included.
        lab.emplace(kOrganisation + 1);
        for (int h = 0; h <= kOrganisation; ++h) {
            std::filesystem::create_directories(home(h));
            std::filesystem::permissions(home(h), std::filesystem::perms::owner_all);
        }
        // Host 0's exported identity is joined by hosts 1 to 4 as machines 11 to 14.
        ASSERT_EQ(cli(0, {"identity", "export", dir.path() + "/org"}).first, 0);
        for (int h = 1; h < kOrganisation; ++h)
            ASSERT_EQ(cli(h, {"identity", "join", dir.path() + "/org", "--machine",
                              std::to_string(10 + h)})
                          .first,
                      0);
        // The stranger: a key of its own under another organisation name.
        const std::string other = dir.path() + "/other";
        // The stranger exports its own identity, and the 20 characters of "organisation=default"
        // are replaced. Without that text, find gives npos and replace throws.
        ASSERT_EQ(cli(kOrganisation, {"identity", "export", other}).first, 0);
        std::string text = read_all(other);
        text.replace(text.find("organisation=default"), 20, "organisation=Other Org");
        std::ofstream(other, std::ios::binary | std::ios::trunc) << text;
        // --force lets the stranger join the edited identity as machine 99.
        ASSERT_EQ(
            cli(kOrganisation, {"identity", "join", other, "--machine", "99", "--force"}).first, 0);
        // Each repository is created by init before that host's service starts.
        for (int h = 0; h <= kOrganisation; ++h) {
            ASSERT_EQ(cli(h, {"init", home(h) + "/repo"}).first, 0);
            start_service(h);
        }
    }

    std::string home(int h) const { return dir.path() + "/host" + std::to_string(h); }
    // Reads the number after "machine:" from the identity output, or an empty string when there is
    // none.
    std::string machine_of(int h) {
        const std::string shown = cli(h, {"identity"}).second;
        std::smatch m;
        return std::regex_search(shown, m, std::regex("machine: +([0-9]+)")) ? m[1].str() : "";
    }

    // One command inside host h: exit status and output.
    std::pair<int, std::string> cli(int h, std::vector<std::string> words) {
        // The counter gives each command a log of its own, so outputs of successive commands never
        // mix.
        const std::string log = dir.path() + "/cli" + std::to_string(++commands) + ".log";
        words.insert(words.begin(), {STOWBOX_CLI, "--home", home(h)});
        LabProcess process = lab->start(h, words, log);
        // A command still running after kPatience ends the wait with whatever status wait reports.
        const int status = process.wait(std::chrono::duration_cast<milliseconds>(kPatience));
        return {status, read_all(log)};
    }
    void start_service(int h) {
        // The old service is released first; the test relies on this reset to kill a service
        // mid-copy.
        services[h].reset();
        services[h] = std::make_unique<LabProcess>(
            lab->start(h, {STOWBOX_CLI, "--home", home(h), "run"}, home(h) + "/service.log"));
    }
    // Reads the peer table from the host's home, not from the service, so it works while that
    // service is down.
    std::set<std::string> heard_by(int h) const {
        std::set<std::string> machines;
        for (const PeerEntry& peer : load_peer_file(home(h))) machines.insert(peer.machine.str());
        return machines;
    }
    // 0 when the machine is not in the table.
    std::time_t last_heard(int h, const std::string& machine) const {
        for (const PeerEntry& peer : load_peer_file(home(h)))
            if (peer.machine.str() == machine) return peer.last_heard;
        return 0;
    }
    // Sums the sizes of the .pck files in the repository. The error_code forms mean a missing
    // folder gives 0 instead of throwing.
    uint64_t pack_bytes(int h) const {
        uint64_t total = 0;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(home(h) + "/repo", ec))
            if (entry.path().extension() == ".pck") total += entry.file_size(ec);
        return total;
    }
    std::string service_logs() const {
        std::string all;
        for (int h = 0; h <= kOrganisation; ++h)
            all += "--- host " + std::to_string(h) + "\n" + read_all(home(h) + "/service.log");
        return all;
    }

    TempDir dir;
    // Optional, so the lab is built only after the skip check in SetUp.
    std::optional<NetnsLab> lab;
    // One service per host, indexed by host number.
    std::unique_ptr<LabProcess> services[kOrganisation + 1];
    int commands = 0;
};

TEST_F(FiveHosts, ReplicateRestoreFetchBackAndSpreadThePolicy) {
    std::vector<std::string> machines;
    for (int h = 0; h <= kOrganisation; ++h) machines.push_back(machine_of(h));

    // Discovery: each of the organisation hears the four others, never the stranger.
    for (int h = 0; h <= kOrganisation; ++h) {
        std::set<std::string> expected;
        // The stranger's expected set stays empty, so only hosts 0 to 4 are waited for; the
        // stranger is checked once they have converged.
        if (h < kOrganisation)
            for (int other = 0; other < kOrganisation; ++other)
                if (other != h) expected.insert(machines[other]);
        if (h < kOrganisation) {
            ASSERT_TRUE(eventually([&] { return heard_by(h) == expected; }))
                << "host " << h << " heard:\n"
                << read_all(home(h) + "/lan_peers.txt") << "expected " << expected.size()
                << " machines, first " << (expected.empty() ? "" : *expected.begin()) << "\n"
                << service_logs();
        }
    }
    EXPECT_TRUE(heard_by(kOrganisation).empty());

    // A backup on host 0 reaches 3 to 5 others and restores from one of them.
    const std::string data = home(0) + "/data";
    std::filesystem::create_directories(data + "/sub");
    std::string big;
    // About 5 MB of numbered lines, so the backup is large enough to compare byte for byte.
    for (int i = 0; big.size() < 5'000'000; ++i) big += "line " + std::to_string(i) + "\n";
    std::ofstream(data + "/big.txt", std::ios::binary) << big;
    std::ofstream(data + "/sub/small.txt", std::ios::binary) << "small file";
    ASSERT_EQ(cli(0, {"backup", data}).first, 0);
    const auto replicated = cli(0, {"replicate"});
    ASSERT_EQ(replicated.first, 0) << replicated.second;
    std::vector<int> holders;
    // A holder is a host whose versions command for host 0's machine exits with 0.
    for (int h = 1; h < kOrganisation; ++h)
        if (cli(h, {"versions", data, "--machine", machines[0]}).first == 0) holders.push_back(h);
    EXPECT_GE(holders.size(), 3u) << replicated.second;
    const auto table = cli(0, {"peers", "--json"});
    // The peer table's held_by_peers must match the number of holders found.
    EXPECT_NE(table.second.find("\"held_by_peers\": " + std::to_string(holders.size())),
              std::string::npos)
        << table.second;
    ASSERT_FALSE(holders.empty());
    // The one peer replication left out gets it through `sync --to net://`.
    int left_out = 0;
    for (int h = 1; h < kOrganisation && left_out == 0; ++h)
        if (std::find(holders.begin(), holders.end(), h) == holders.end()) left_out = h;
    ASSERT_NE(left_out, 0) << "replication stops at three holders";
    const auto synced = cli(0, {"sync", "--to", "net://" + NetnsLab::address_of(left_out)});
    EXPECT_EQ(synced.first, 0) << synced.second;
    EXPECT_NE(synced.second.find("1 backups copied"), std::string::npos) << synced.second;
    EXPECT_EQ(cli(left_out, {"versions", data, "--machine", machines[0]}).first, 0);
    EXPECT_EQ(cli(left_out, {"check"}).first, 0);
    // Restored from the first holder into that holder's own home.
    const std::string out = home(holders[0]) + "/restored";
    ASSERT_EQ(cli(holders[0], {"restore", data, "--machine", machines[0], "--to", out}).first, 0);
    EXPECT_EQ(read_all(out + "/data/big.txt"), big);
    EXPECT_EQ(read_all(out + "/data/sub/small.txt"), "small file");

    // Deleted at home, fetched back from the peers.
    const std::string versions = cli(0, {"versions", data, "--json"}).second;
    std::smatch id;
    // Takes the first id in the JSON listing, forgets it, and expects versions to fail before
    // replicate fetches it back.
    ASSERT_TRUE(std::regex_search(versions, id, std::regex("\"id\": \"([0-9a-f]+)\""))) << versions;
    ASSERT_EQ(cli(0, {"forget", id[1].str()}).first, 0);
    ASSERT_NE(cli(0, {"versions", data}).first, 0);
    const auto fetched = cli(0, {"replicate"});
    EXPECT_NE(fetched.second.find("1 backups fetched back"), std::string::npos) << fetched.second;
    const std::string back = home(0) + "/back";
    ASSERT_EQ(cli(0, {"restore", data, "--to", back}).first, 0);
    EXPECT_EQ(read_all(back + "/data/big.txt"), big);
    EXPECT_EQ(cli(0, {"check"}).first, 0);

    // A newer clean policy, made while host 0 was down, spreads once it is back.
    services[0].reset();
    {
        GlobalSettings global(home(0));
        global.set_expire_months(7);
        ASSERT_EQ(global.save(), backup::ok);
    }
    start_service(0);
    for (int h = 1; h < kOrganisation; ++h) {
        EXPECT_TRUE(eventually([&] { return GlobalSettings(home(h)).expire_months() == 7; }))
            << "host " << h << "\n"
            << service_logs();
    }
    // The stranger keeps its expire_months of 3: the organisation's policy does not reach it.
    EXPECT_EQ(GlobalSettings(home(kOrganisation)).expire_months(), 3u);

    // A peer killed while it receives a copy: every repository stays sound,
    // and the next run completes what is missing.
    const std::string bulk = home(0) + "/bulk";
    std::filesystem::create_directories(bulk);
    {
        std::ofstream out(bulk + "/noise.bin", std::ios::binary);
        // Xorshift steps fill 3,000,000 eight-byte words, 24 MB in all.
        uint64_t x = 88172645463325252ull;
        for (int i = 0; i < 3'000'000; ++i) {  // 24 MB that no compression shrinks
            x ^= x << 13, x ^= x >> 7, x ^= x << 17;
            out.write(reinterpret_cast<const char*>(&x), sizeof x);
        }
    }
    ASSERT_EQ(cli(0, {"backup", bulk}).first, 0);
    std::vector<uint64_t> before;
    // Pack sizes before the bulk copy, so a later growth of more than 4 MB marks the peer that is
    // receiving it.
    for (int h = 0; h < kOrganisation; ++h) before.push_back(pack_bytes(h));
    const std::string replicate_log = dir.path() + "/replicate-bulk.log";
    // Started without waiting, so a receiving peer can be killed while this runs.
    LabProcess replicating =
        lab->start(0, {STOWBOX_CLI, "--home", home(0), "replicate"}, replicate_log);
    int victim = 0;
    // The victim is the first peer whose packs grew by more than 4,000,000 bytes.
    ASSERT_TRUE(eventually([&] {
        for (int h = 1; h < kOrganisation && victim == 0; ++h)
            if (pack_bytes(h) > before[h] + 4'000'000) victim = h;
        return victim != 0;
    })) << read_all(replicate_log);
    services[victim].reset();  // killed mid-copy
    // The replicate run must still exit with 0 after losing a receiver.
    EXPECT_EQ(replicating.wait(std::chrono::duration_cast<milliseconds>(kPatience)), 0)
        << read_all(replicate_log);
    EXPECT_NE(read_all(replicate_log).find(" 0 of "), std::string::npos)
        << read_all(replicate_log) << read_all(home(0) + "/lan_peers.txt") << service_logs();
    // Heard again after its restart, so serving (the table keeps peers across restarts).
    const std::time_t restarted = std::time(nullptr);
    start_service(victim);
    ASSERT_TRUE(eventually([&] { return last_heard(0, machines[victim]) >= restarted; }))
        << read_all(home(0) + "/lan_peers.txt");
    // The run after the restart must complete what the killed peer left missing.
    const auto again = cli(0, {"replicate"});
    EXPECT_NE(again.second.find(" 0 of "), std::string::npos)
        << again.second << "victim " << victim << "\n"
        << read_all(replicate_log) << service_logs();  // none short
    int bulk_holders = 0;
    for (int h = 1; h < kOrganisation; ++h)
        bulk_holders += cli(h, {"versions", bulk, "--machine", machines[0]}).first == 0;
    EXPECT_GE(bulk_holders, 3);
    for (int h = 0; h < kOrganisation; ++h) {
        // Each service is stopped before check runs on its host.
        services[h].reset();  // check needs the folder to itself
        const auto checked = cli(h, {"check"});
        EXPECT_EQ(checked.first, 0) << "host " << h << "\n" << checked.second;
    }
}

}  // namespace
}  // namespace backup::test
