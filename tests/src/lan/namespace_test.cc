// Discovery between real hosts: installations in network namespaces of
// their own on one bridge find each other within one sweep, and a host of
// another organisation is ignored (and ignores them).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/src/lan/netns_lab.h"
#include "tests/src/temp_dir.h"

namespace backup {
namespace {

using std::chrono::milliseconds;

std::string read_all(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// "peer <machine> <address>" lines of a probe's output.
std::map<std::string, std::string> peers_in(const std::string& output) {
    std::map<std::string, std::string> peers;
    std::istringstream lines(output);
    std::string word, machine, address;
    while (lines >> word)
        if (word == "peer" && lines >> machine >> address) peers[machine] = address;
    return peers;
}

struct Installation {
    std::string organisation;
    std::string machine;
};

TEST(LanNamespaces, OneOrganisationFindsItselfWithinOneSweepAndIgnoresAnother) {
    if (const std::string why = test::NetnsLab::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<Installation> hosts = {
        {"Acme Ltd", "1"}, {"Acme Ltd", "2"}, {"Acme Ltd", "3"}, {"Other Org", "4"}};
    test::TempDir folder;
    const std::string go = folder.path() + "/go";
    test::NetnsLab lab(static_cast<int>(hosts.size()));
    std::vector<test::LabProcess> probes;
    std::vector<std::string> logs;
    for (size_t i = 0; i < hosts.size(); ++i) {
        logs.push_back(folder.path() + "/probe" + std::to_string(i) + ".log");
        probes.push_back(lab.start(
            static_cast<int>(i),
            {LAN_PROBE_PATH, hosts[i].organisation, hosts[i].machine, go, "1500"}, logs.back()));
    }
    // Every receiver is bound before anyone sweeps, so one sweep must do.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const std::string& log : logs) {
        while (read_all(log).find("listening") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << read_all(log);
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    std::ofstream(go).put('\n');

    for (size_t i = 0; i < hosts.size(); ++i) {
        ASSERT_EQ(probes[i].wait(milliseconds(60000)), 0) << read_all(logs[i]);
        const std::string output = read_all(logs[i]);
        EXPECT_NE(output.find("swept 0"), std::string::npos) << output;
        std::map<std::string, std::string> expected;
        for (size_t j = 0; j < hosts.size(); ++j)
            if (j != i && hosts[j].organisation == hosts[i].organisation)
                expected[hosts[j].machine] = test::NetnsLab::address_of(static_cast<int>(j));
        EXPECT_EQ(peers_in(output), expected) << "host " << i << ":\n" << output;
    }
}

}  // namespace
}  // namespace backup
