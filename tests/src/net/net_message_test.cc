// Named messages through a real server on loopback: delivered to the
// handler the server was started with, with the sender's identity, its
// status answered.
#include "src/net/net_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/system/system_error.hpp>
#include <mutex>

#include "tests/src/net/net_repo_fixture.h"

namespace backup::test {
namespace {

// Each test restarts the fixture's server with a handler and then sends to a peer named by machine
// id, so the address comes from the peer record and the port from the restarted server.
class NetMessageTest : public NetRepoFixture {
  protected:
    // Listens anew, its sessions handing messages to `handler`.
    void serve_messages(MessageHandler handler) {
        // The fixture started the server with no message handler. Stopping it and starting again
        // with port 0 takes a new free port, which is why `send` reads `server->port()` on every
        // call rather than keeping one.
        server->stop();
        net::NetServerConfig config;
        config.port = 0;
        // These are the same credentials the fixture's server used, so the client's connect still
        // authenticates after the restart.
        config.credentials = {kPeerMachine, test_installation_key(), kOrganisation};
        // The handler goes into the session factory, so it runs on each session the server opens
        // after this start and not on any session opened before it.
        config.open_session = net::serve_default_repository_with(std::move(handler));
        ASSERT_EQ(server->start(config), ok);
    }

    int32_t send(const std::string& name, uint32_t value, const std::string& data,
                 const rtl::U8String& to = kPeerMachine) {
        net::ConnectOptions options;
        // Only the port is set here: the host for `to` is looked up by machine id, so a test must
        // record that peer's address first.
        options.port = server->port();
        return net_send_message(rtl::U8String(name), value,
                                {reinterpret_cast<const uint8_t*>(data.data()), data.size()}, to,
                                options);
    }
};

TEST_F(NetMessageTest, TheRegisteredHandlerAnswersEachMessage) {
    // This maps kPeerMachine to loopback, so `send` can reach the fixture's server by machine id
    // alone.
    peers().peer_record(kPeerMachine, boost::asio::ip::address_v4::loopback());
    EXPECT_EQ(send("global.xml", 3, "<x/>"), unsupported) << "no handler yet";

    struct Received {
        std::string sender, name, data;
        uint32_t value;
    };
    std::mutex mutex;  // the handler runs on the server's connection thread
    std::vector<Received> received;
    serve_messages([&](const rtl::U8String& sender, const rtl::U8String& name, uint32_t value,
                       std::span<const uint8_t> data) {
        std::lock_guard<std::mutex> lock(mutex);
        received.push_back(
            {sender.str(), name.str(), std::string(data.begin(), data.end()), value});
        // The handler's return value is the status `send` gets back. "global.xml" with data gives
        // 0, while "other" with empty data gives 1.
        return name == "global.xml" && !data.empty() ? 0 : 1;
    });
    EXPECT_EQ(send("global.xml", 7, "<global revised_version=\"7\"/>"), 0);
    EXPECT_EQ(send("other", 1, ""), 1);
    // `send` returns only after the status is answered, and the handler has run by then, so both
    // records are in place when the lock is taken.
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_EQ(received.size(), 2u);
    // The sender is the client's own installation machine id, not the machine the message was
    // addressed to.
    EXPECT_EQ(received[0].sender, kClientMachine.str());
    EXPECT_EQ(received[0].name, "global.xml");
    EXPECT_EQ(received[0].value, 7u);
    EXPECT_EQ(received[0].data, "<global revised_version=\"7\"/>");
    EXPECT_EQ(received[1].data, "");
}

TEST_F(NetMessageTest, APeerWithoutAnAddressFailsLikeAConnect) {
    std::atomic<bool> delivered = false;
    serve_messages([&](auto&&...) {
        delivered = true;
        return 0;
    });
    try {
        // No address was ever recorded for "999", so the send fails in the connect step and throws
        // before any session exists.
        send("global.xml", 1, "x", rtl::U8String("999"));
        ADD_FAILURE() << "sent to an unknown peer";
    } catch (const boost::system::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos);
    }
    // A peer with no recorded address must not fall back to an address that reaches the loopback
    // server.
    EXPECT_FALSE(delivered) << "the unspecified address must not reach this host";
}

}  // namespace
}  // namespace backup::test
