// lan_probe: one installation's discovery for the namespace tests. Runs the
// receiving task, waits for a start signal (a file appearing), sweeps once,
// listens a little longer, then prints its peer table:
//   listening
//   subnet <address> <mask>       (one line per swept subnet)
//   swept <result>
//   peer <machine> <address>      (one line per peer, sorted)
// With --ask it plays a third party instead: once its start signal is there
// (given after the sweeps), it asks the given hosts "who is" an organisation
// and prints every datagram that comes back at the LAN port:
//   answer <address> <text>
// It runs only inside a network namespace made by a test lab: the sweep
// sends to every host of the local 192.168.x.x subnets.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include "src/lan/banner.h"
#include "src/lan/client_broadcast.h"
#include "src/lan/client_server.h"
#include "src/config/lan_port.h"
#include "src/task/scheduler.h"
#include "tests/src/task/recording_listener.h"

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

    for (const Ipv4Subnet& subnet : local_lan_subnets())
        say("subnet " + boost::asio::ip::address_v4(subnet.address).to_string() + " " +
            boost::asio::ip::address_v4(subnet.mask).to_string());
    ClientBroadcast sweep(identity, {lan_port()});
    test::RecordingListener window;
    const auto following = sweep.subscribe(window);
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

// Receives at `socket` until nothing came for `quiet`; calls `seen` for each.
// Plain recvfrom: Asio's blocking receive would wait out the time limit.
template <typename Seen>
void receive_until_quiet(boost::asio::ip::udp::socket& socket, milliseconds quiet, Seen seen) {
    const timeval limit{0, static_cast<suseconds_t>(quiet.count() * 1000)};
    setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    std::array<char, 512> buffer;
    for (;;) {
        sockaddr_in sender{};
        socklen_t size = sizeof sender;
        const ssize_t n = recvfrom(socket.native_handle(), buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&sender), &size);
        if (n < 0) return;
        char address[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
        seen(std::string(address), std::string(buffer.data(), static_cast<size_t>(n)));
    }
}

int ask(const std::string& organisation, const std::string& go_file,
        const std::vector<std::string>& hosts) {
    using boost::asio::ip::udp;
    boost::asio::io_context io;
    udp::socket socket(io, udp::endpoint(udp::v4(), lan_port()));
    say("listening");
    if (!wait_until([&] { return std::filesystem::exists(go_file); }, milliseconds(60000))) {
        say("error: no start signal");
        return 1;
    }
    // The sweeps reached this host too: let them pass before asking.
    receive_until_quiet(socket, milliseconds(300), [](const std::string&, const std::string&) {});
    const std::string query = make_query(organisation);
    for (const std::string& host : hosts)
        socket.send_to(boost::asio::buffer(query),
                       udp::endpoint(boost::asio::ip::make_address(host), lan_port()));
    receive_until_quiet(socket, milliseconds(1000),
                        [](const std::string& from, const std::string& text) {
                            say("answer " + from + " " + text);
                        });
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const bool asking = argc >= 4 && std::string(argv[1]) == "--ask";
    if (!asking && argc != 5) {
        std::cerr << "usage: lan_probe ORGANISATION MACHINE GO_FILE LINGER_MS\n"
                     "       lan_probe --ask ORGANISATION GO_FILE HOST...\n";
        return 2;
    }
    if (!in_a_lab_namespace()) {
        std::cerr << "lan_probe: runs only inside a test lab's network namespace\n";
        return 2;
    }
    if (asking) return ask(argv[2], argv[3], std::vector<std::string>(argv + 4, argv + argc));
    const LanIdentity identity{rtl::U8String(argv[1]), rtl::U8String(argv[2])};
    return probe(identity, argv[3], milliseconds(std::stoi(argv[4])));
}
