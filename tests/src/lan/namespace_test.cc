// Discovery between real hosts: installations in network namespaces of
// their own on one bridge find each other within one sweep, a host of
// another organisation is ignored (and ignores them), and a third party that
// asks "who is" the organisation hears each of its installations three times.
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
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream words(line);
        std::string word, machine, address;
        if (words >> word >> machine >> address && word == "peer") peers[machine] = address;
    }
    return peers;
}

// "answer <address> <text>" lines: how often each (address, text) came.
std::map<std::pair<std::string, std::string>, int> answers_in(const std::string& output) {
    std::map<std::pair<std::string, std::string>, int> answers;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        const size_t from = line.find(' ') + 1, text = line.find(' ', from) + 1;
        if (line.rfind("answer ", 0) == 0 && text > from)
            ++answers[{line.substr(from, text - from - 1), line.substr(text)}];
    }
    return answers;
}

struct Installation {
    std::string organisation;
    std::string machine;
};

TEST(LanNamespaces, OneOrganisationFindsItselfWithinOneSweepAndAnswersWhoIs) {
    if (const std::string why = test::NetnsLab::unavailable_reason(); !why.empty())
        GTEST_SKIP() << why;
    const std::vector<Installation> hosts = {
        {"Acme Ltd", "1"}, {"Acme Ltd", "2"}, {"Acme Ltd", "3"}, {"Other Org", "4"}};
    test::TempDir folder;
    const std::string go = folder.path() + "/go";
    const int asker = static_cast<int>(hosts.size());
    test::NetnsLab lab(asker + 1);
    std::vector<test::LabProcess> probes;
    std::vector<std::string> logs;
    for (size_t i = 0; i < hosts.size(); ++i) {
        logs.push_back(folder.path() + "/probe" + std::to_string(i) + ".log");
        probes.push_back(lab.start(
            static_cast<int>(i),
            {LAN_PROBE_PATH, hosts[i].organisation, hosts[i].machine, go, "3000"}, logs.back()));
    }
    logs.push_back(folder.path() + "/asker.log");
    const std::string ask_now = folder.path() + "/ask";
    std::vector<std::string> ask = {LAN_PROBE_PATH, "--ask", "Acme Ltd", ask_now};
    for (int i = 0; i < asker; ++i) ask.push_back(test::NetnsLab::address_of(i));
    probes.push_back(lab.start(asker, ask, logs.back()));
    // Every receiver is bound before anyone sweeps, so one sweep must do.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (const std::string& log : logs) {
        while (read_all(log).find("listening") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit) << read_all(log);
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    std::ofstream(go).put('\n');
    // The third party asks once every sweep is out, so it hears answers only.
    for (int i = 0; i < asker; ++i) {
        while (read_all(logs[i]).find("swept") == std::string::npos) {
            ASSERT_LT(std::chrono::steady_clock::now(), limit + std::chrono::seconds(30))
                << read_all(logs[i]);
            std::this_thread::sleep_for(milliseconds(20));
        }
    }
    std::ofstream(ask_now).put('\n');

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

    ASSERT_EQ(probes.at(asker).wait(milliseconds(60000)), 0) << read_all(logs[asker]);
    std::map<std::pair<std::string, std::string>, int> expected;
    for (int i = 0; i < asker; ++i)
        if (hosts[i].organisation == "Acme Ltd")
            expected[{test::NetnsLab::address_of(i),
                      "Stowbox 1.8.0 Acme Ltd " + hosts[i].machine}] = 3;
    EXPECT_EQ(answers_in(read_all(logs[asker])), expected) << read_all(logs[asker]);
}

}  // namespace
}  // namespace backup
