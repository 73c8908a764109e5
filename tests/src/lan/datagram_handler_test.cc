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

// A clock the test moves by hand.
struct ManualClock {
    std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
    PeerAdmission::Clock reader() {
        return [this] { return now; };
    }
};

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
    ManualClock clock;
    DatagramHandler handler{
        kOwn, table, 9, [](milliseconds) { FAIL() << "no answer expected"; }, {}, clock.reader()};
};

TEST_F(Handling, AnnouncementOfOwnOrganisationRecordsThePeer) {
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    EXPECT_EQ(table.peer_find(rtl::U8String("0042")), make_address("192.168.1.7"));
    EXPECT_EQ(heard(), std::vector<std::string>{"0042"});
}

// A machine is followed to a new address once it fell silent at the old
// one, not while it still announces there (a forger cannot redirect it).
TEST_F(Handling, MovedPeerIsFollowedOnceSilentAtItsOldAddress) {
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    clock.now += std::chrono::seconds(60);
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.7"));
    clock.now += std::chrono::seconds(89);
    handler.handle("Stowbox 1.8.0 Acme Ltd 0042", make_address("192.168.1.9"));
    EXPECT_EQ(table.peer_find(rtl::U8String("0042")), make_address("192.168.1.7"));
    EXPECT_EQ(heard(), std::vector<std::string>{"0042"});
    clock.now += std::chrono::seconds(1);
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

std::string banner_of(const std::string& machine) {
    return make_banner({kOwn.organisation, rtl::U8String(machine)});
}

// Forged announcements arrive by the thousand, under fresh names each
// minute and under the real peers' names, from spoofed addresses and from
// one; the real peers announce once a minute among them. The table stays
// bounded and keeps every real peer at its own address.
TEST(Flooding, ForgedAnnouncementsNeitherGrowTheTableNorPushOutRealPeers) {
    PeerTable table(kOwn.machine);
    ManualClock clock;
    const AdmissionLimits limits;
    DatagramHandler handler(
        kOwn, table, 9, [](milliseconds) {}, limits, clock.reader());
    const int kRealPeers = 20;
    const auto real_address = [](int peer) {
        return make_address("192.168.1." + std::to_string(peer + 1));
    };
    int forged = 0;
    for (int minute = 0; minute < 20; ++minute) {
        SCOPED_TRACE(minute);
        for (int peer = 0; peer < kRealPeers; ++peer)
            handler.handle(banner_of(std::to_string(100 + peer)), real_address(peer));
        for (int i = 0; i < 3000; ++i, ++forged) {
            const uint32_t spoofed = 0xC0A80000u + 256 + static_cast<uint32_t>(forged % 60000);
            handler.handle(banner_of(std::to_string(1000000 + forged)),
                           i % 2 == 0
                               ? boost::asio::ip::address(boost::asio::ip::address_v4(spoofed))
                               : make_address("192.168.9.9"));
        }
        // The real names, forged from elsewhere.
        for (int peer = 0; peer < kRealPeers; ++peer)
            handler.handle(banner_of(std::to_string(100 + peer)), make_address("192.168.9.9"));
        EXPECT_LE(table.peer_list().size(), limits.max_peers);
        clock.now += std::chrono::seconds(60);
    }
    EXPECT_EQ(table.peer_list().size(), limits.max_peers);  // flood entries turn over, within bound
    for (int peer = 0; peer < kRealPeers; ++peer)
        EXPECT_EQ(table.peer_find(rtl::U8String(std::to_string(100 + peer))), real_address(peer))
            << peer;
    size_t from_one_address = 0;
    for (const PeerEntry& entry : table.entries())
        from_one_address += entry.address == make_address("192.168.9.9") ? 1 : 0;
    EXPECT_LE(from_one_address, limits.max_per_address);
}

// Within the bounds: a full table takes a newcomer only in place of a peer
// unheard for long; a known peer that moves is followed at once.
TEST(Flooding, AFullTableMakesRoomOnlyFromStalePeers) {
    PeerTable table(kOwn.machine);
    ManualClock clock;
    AdmissionLimits limits;
    limits.max_peers = 3;
    limits.max_per_address = 2;
    DatagramHandler handler(
        kOwn, table, 9, [](milliseconds) {}, limits, clock.reader());
    const auto heard = [&](const char* machine, const char* address) {
        handler.handle(banner_of(machine), make_address(address));
    };
    heard("1", "192.168.1.1");
    heard("2", "192.168.1.2");
    heard("3", "192.168.1.2");
    heard("4", "192.168.1.2");  // a third from one address
    heard("5", "192.168.1.5");  // a fourth in all
    EXPECT_EQ(table.peer_find(rtl::U8String("4")), make_address("0.0.0.0"));
    EXPECT_EQ(table.peer_find(rtl::U8String("5")), make_address("0.0.0.0"));
    clock.now += limits.stale_after;
    heard("1", "192.168.1.9");  // moves, and is heard: not stale
    heard("3", "192.168.1.2");
    heard("5", "192.168.1.5");  // takes the place of 2, unheard the longest
    EXPECT_EQ(table.peer_find(rtl::U8String("1")), make_address("192.168.1.9"));
    EXPECT_EQ(table.peer_find(rtl::U8String("2")), make_address("0.0.0.0"));
    EXPECT_EQ(table.peer_find(rtl::U8String("5")), make_address("192.168.1.5"));
    EXPECT_EQ(table.peer_list().size(), 3u);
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
