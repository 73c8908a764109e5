// lan_probe: one installation's discovery for the namespace tests. Runs the
// receiving task, waits for a start signal (a file appearing), sweeps once,
// listens a little longer, then prints its peer table:
//   listening
//   swept <result>
//   peer <machine> <address>      (one line per peer, sorted)
// It runs only inside a network namespace made by a test lab: the sweep
// sends to every host of the local 192.168.x.x subnets.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "src/lan/client_broadcast.h"
#include "src/lan/client_server.h"
#include "src/lan/lan_port.h"
#include "src/task/scheduler.h"
#include "tests/src/task/recording_window.h"

namespace {

using namespace backup;
using std::chrono::milliseconds;

// Whether this process runs in a namespace a test lab made (they are named
// "sbxlab-..." under /run/netns); anywhere else the sweep could reach hosts
// that are not ours.
bool in_a_lab_namespace() {
    struct stat self {};
    if (stat("/proc/self/ns/net", &self) != 0) return false;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/run/netns", error)) {
        struct stat named {};
        if (entry.path().filename().string().rfind("sbxlab-", 0) == 0 &&
            stat(entry.path().c_str(), &named) == 0 && named.st_ino == self.st_ino &&
            named.st_dev == self.st_dev)
            return true;
    }
    return false;
}

template <typename Condition>
bool wait_until(Condition done, milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

void say(const std::string& line) {
    std::cout << line << std::endl;
}

int probe(const LanIdentity& identity, const std::string& go_file, milliseconds linger) {
    Scheduler scheduler;
    PeerTable table(identity.machine);
    std::atomic<bool> listening{false};
    ClientServer server(identity, table, {lan_port()});
    server.on_listening = [&] { listening = true; };
    server.start();
    if (!wait_until([&] { return listening.load(); }, milliseconds(20000))) {
        say("error: the receiving task did not bind");
        Task::stop_all();
        return 1;
    }
    say("listening");
    if (!wait_until([&] { return std::filesystem::exists(go_file); }, milliseconds(60000))) {
        say("error: no start signal");
        Task::stop_all();
        return 1;
    }

    ClientBroadcast sweep(identity, {lan_port()});
    test::RecordingWindow window;
    sweep.notify_window = &window;
    sweep.start();
    const bool swept = window.wait_for(Task::Scheduled);
    say("swept " + std::to_string(swept ? sweep.result : -1));
    std::this_thread::sleep_for(linger);
    Task::stop_all();

    std::map<std::string, std::string> peers;
    for (const rtl::U8String& machine : table.peer_list())
        peers[machine] = table.peer_find(machine).to_string();
    for (const auto& [machine, address] : peers) say("peer " + machine + " " + address);
    return swept ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::cerr << "usage: lan_probe ORGANISATION MACHINE GO_FILE LINGER_MS\n";
        return 2;
    }
    if (!in_a_lab_namespace()) {
        std::cerr << "lan_probe: runs only inside a test lab's network namespace\n";
        return 2;
    }
    const LanIdentity identity{rtl::U8String(argv[1]), rtl::U8String(argv[2])};
    return probe(identity, argv[3], milliseconds(std::stoi(argv[4])));
}
