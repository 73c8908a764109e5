// Handling one received datagram: announcements of our organisation fill
// the peer table and wake its listeners; queries for it are answered three
// times, 100 ms apart, at the LAN port of the asker. Answers go to loopback.
#include "src/lan/datagram_handler.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "src/lan/banner.h"
#include "tests/src/lan/loopback_udp.h"

namespace backup {
namespace {

using boost::asio::ip::make_address;
using std::chrono::milliseconds;

const LanIdentity kOwn{rtl::U8String("Acme Ltd"), rtl::U8String("0007")};

class Handling : public ::testing::Test {
  protected:
    std::vector<std::string> heard() {
        std::lock_guard<std::mutex> lock(mutex);
        return calls;
    }

    PeerTable table{kOwn.machine};
    std::mutex mutex;
    std::vector<std::string> calls;
    PeerSubscription subscription = table.subscribe([this](const rtl::U8String& machine) {
        std::lock_guard<std::mutex> lock(mutex);
        calls.push_back(machine);
    });
    DatagramHandler handler{kOwn, table, 9, [](milliseconds) { FAIL() << "no answer expected"; }};
};

TEST_F(Handling, AnnouncementOfOwnOrganisationRecordsThePeer) {
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    EXPECT_EQ(table.peer_find(rtl::U8String("0042")), make_address("192.168.1.7"));
    EXPECT_EQ(heard(), std::vector<std::string>{"0042"});
}

TEST_F(Handling, MovedPeerIsUpdatedAndHeardAgainRepetitionIsNot) {
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.9"));
    EXPECT_EQ(table.peer_find(rtl::U8String("0042")), make_address("192.168.1.9"));
    EXPECT_EQ(heard(), (std::vector<std::string>{"0042", "0042"}));
}

TEST_F(Handling, DatagramsThatChangeNothing) {
    const struct {
        const char* text;
        const char* sender;
    } cases[] = {
        {"Stowbox 1.8.0 Other Org 0042", "192.168.1.7"},  // another organisation
        {"Stowbox 1.8.0 Acme Ltdx 0042", "192.168.1.7"},  // not byte for byte ours
        {"Stowbox 1.8.0 Acme Ltd 00A2", "192.168.1.7"},   // letter in the machine
        {"Stowbox 1.8.0 Acme Ltd 0007", "192.168.1.7"},   // ourselves
        {"Stowbox 1.8.0 Acme Ltd 0042", "fe80::1"},       // IPv6 sender
        {"Stowbox who is Other Org", "127.0.0.1"},        // a query for others
    };
    for (const auto& c : cases) handler.handle(c.text, make_address(c.sender));
    EXPECT_TRUE(table.peer_list().empty());
    EXPECT_TRUE(heard().empty());
}

TEST_F(Handling, EndedSubscriptionHearsNothing) {
    subscription.reset();
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    EXPECT_EQ(table.peer_list().size(), 1u);
    EXPECT_TRUE(heard().empty());
}

TEST(Answering, QueryIsAnsweredThreeTimesAtTheLanPort100msApart) {
    test::LoopbackUdp asker;
    PeerTable table(kOwn.machine);
    std::vector<milliseconds> waits;
    DatagramHandler handler(kOwn, table, asker.port(), [&](milliseconds delay) {
        waits.push_back(delay);
        sleep_for(delay);
    });
    handler.handle(make_query("Acme Ltd"), make_address("127.0.0.1"));
    for (int i = 0; i < DatagramHandler::kAnswerCount; ++i)
        EXPECT_EQ(asker.receive(milliseconds(2000)), make_banner(kOwn)) << i;
    EXPECT_EQ(asker.receive(milliseconds(200)), std::nullopt);
    EXPECT_EQ(waits, (std::vector<milliseconds>{milliseconds(100), milliseconds(100)}));
    EXPECT_TRUE(table.peer_list().empty());
}

}  // namespace
}  // namespace backup
