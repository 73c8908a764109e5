// The receiving task on loopback: it records announcements, a datagram
// longer than its 64-byte buffer ends the run, and the run binds again
// after the restart delay; stop ends a blocked receive.
#include "src/lan/client_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "src/base/status.h"
#include "src/config/lan_port.h"
#include "src/lan/banner.h"
#include "src/lan/client_broadcast.h"
#include "src/task/scheduler.h"
#include "tests/src/lan/loopback_udp.h"
#include "tests/src/task/recording_listener.h"

namespace backup {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

const LanIdentity kOwn{rtl::U8String("Acme Ltd"), rtl::U8String("0007")};

// Each test starts the receiving task on a fresh free loopback port and waits until it has bound
// once. TearDown calls Task::stop_all so no task outlives the test.
class Receiving : public ::testing::Test {
  protected:
    void SetUp() override {
        following = server.subscribe(window);
        // Set before start so the first binding is counted. A count of 2 later tells a restarted
        // run apart from the first one.
        server.on_listening = [this] { ++bindings; };
        server.start();
        ASSERT_TRUE(wait_until([&] { return bindings.load() == 1; }));
    }

    void TearDown() override { Task::stop_all(); }

    // Sends until the machine shows up: the first datagram may come before
    // the socket is bound again.
    bool announce_until_recorded(const std::string& machine) {
        const std::string banner = make_banner({kOwn.organisation, rtl::U8String(machine)});
        // The banner is resent on every poll because a datagram sent before the bind is lost.
        // Success means the table now holds an address for that machine.
        return wait_until([&] {
            peer.send_to(port, banner);
            return !table.peer_find(rtl::U8String(machine)).is_unspecified();
        });
    }

    template <typename Condition>
    static bool wait_until(Condition done) {
        // Polls every 20 ms for at most 20 seconds and returns false on timeout, so a hung task
        // fails the test instead of blocking it.
        const auto limit = steady_clock::now() + std::chrono::seconds(20);
        while (!done()) {
            if (steady_clock::now() > limit) return false;
            std::this_thread::sleep_for(milliseconds(20));
        }
        return true;
    }

    Scheduler scheduler;
    // Members are initialised in declaration order, so port and table exist before server is built
    // from them.
    const uint16_t port = test::LoopbackUdp::free_port();
    PeerTable table{kOwn.machine};
    ClientServer server{kOwn, table, {port, 1}};
    test::RecordingListener window;
    TaskEvents::Subscription following;
    // Atomic because the test thread reads it while the running task increments it through
    // on_listening.
    std::atomic<int> bindings{0};
    test::LoopbackUdp peer;
};

TEST_F(Receiving, LongDatagramEndsTheRunAndTheRunBindsAgainAfterTheDelay) {
    ASSERT_TRUE(announce_until_recorded("0042"));
    EXPECT_EQ(table.peer_find(rtl::U8String("0042")), boost::asio::ip::make_address("127.0.0.1"));

    const auto sent = steady_clock::now();
    // One byte over kBufferSize makes the receive fail, which ends the run with the result failed.
    peer.send_to(port, std::string(ClientServer::kBufferSize + 1, 'x'));
    ASSERT_TRUE(window.wait_for(Task::Scheduled));
    EXPECT_EQ(server.result, failed);  // the receive error ended it
    ASSERT_TRUE(wait_until([&] { return bindings.load() == 2; }));
    // The second binding comes only after the restart delay, so at least 900 ms pass between
    // sending the long datagram and the rebind.
    EXPECT_GE(steady_clock::now() - sent, milliseconds(900));

    ASSERT_TRUE(announce_until_recorded("0043"));
    // The table now holds both peers, so entries recorded before the restart are kept.
    EXPECT_EQ(table.peer_list().size(), 2u);
}

TEST_F(Receiving, DatagramOfExactlyTheBufferSizeIsHandled) {
    std::string banner = make_banner(kOwn);
    // Removes the machine number and pads with '9' digits: "Stowbox 1.8.0 Acme Ltd 0007" drops to
    // 23 bytes, and 41 nines bring it to exactly 64. The result is still a valid announcement of
    // kBufferSize bytes.
    banner.replace(banner.size() - kOwn.machine.size(), kOwn.machine.size(), "");
    banner += std::string(ClientServer::kBufferSize - banner.size(), '9');
    ASSERT_EQ(banner.size(), ClientServer::kBufferSize);
    peer.send_to(port, banner);
    ASSERT_TRUE(announce_until_recorded("0042"));
    // The two peers are the padded machine and 0042. bindings still at 1 shows the full-size
    // datagram did not end the run.
    EXPECT_EQ(table.peer_list().size(), 2u);
    EXPECT_EQ(bindings.load(), 1);
}

TEST_F(Receiving, StopEndsTheBlockedReceive) {
    // No traffic is sent, so the task is blocked in its receive when the stop is posted.
    server.post_stop();
    ASSERT_TRUE(window.wait_for(Task::Idle));
    EXPECT_EQ(server.state.load(), Task::Idle);
    EXPECT_EQ(server.result, stopped);  // a stop is no failure for the service log
    EXPECT_EQ(bindings.load(), 1);
}

TEST(LanTasks, NamesAndPeriodsShownInTheTaskList) {
    PeerTable table(kOwn.machine);
    const ClientServer server(kOwn, table, {kDefaultLanPort});
    const ClientBroadcast sweep(kOwn, {kDefaultLanPort});
    EXPECT_EQ(server.name, "<广播消息接收任务>");
    EXPECT_EQ(server.interval, Task::Interval::every(10));  // the restart delay
    EXPECT_EQ(sweep.name, "<广播任务>");
    EXPECT_EQ(sweep.interval, Task::Interval::every(60));
}

TEST(Announcing, NoPrivateLanAddressSendsNothingAndSucceeds) {
    Scheduler scheduler;
    std::atomic<int> asked{0};
    // The third setting supplies the local subnets. Counting its calls shows that one run asks for
    // them exactly once.
    ClientBroadcast task(kOwn, {9, 60, [&] {
                                    ++asked;
                                    return std::vector<Ipv4Subnet>{{0x0A010203, 0xFF000000}};
                                }});
    test::RecordingListener window;
    const auto following = task.subscribe(window);
    task.start();
    ASSERT_TRUE(window.wait_for(Task::Scheduled));
    // The run reaches Scheduled with result ok, so sending nothing does not fail the task.
    EXPECT_EQ(task.result, ok);
    EXPECT_EQ(asked.load(), 1);
    Task::stop_all();
}

}  // namespace
}  // namespace backup
