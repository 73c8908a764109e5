// A NetRepo whose peer misbehaves: it closes in the middle of a request or
// answers more than was asked. Each gives the caller an Exception naming the
// peer (never the socket's own exception), never a hang and never a write
// past the caller's buffer.
#include <gtest/gtest.h>

#include <future>
#include <string>

#include "src/base/exception.h"
#include "src/config/lan_port.h"
#include "src/net/net_repo.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "src/repository/net_locator.h"
#include "tests/src/mem_repo.h"
#include "tests/src/net/loopback_server.h"

namespace backup::test {
namespace {

// The two credentials share the key and the organisation and differ only in machine id, so the
// handshake between them succeeds.
const net::Credentials kClient{rtl::U8String("1"), test_installation_key(), rtl::U8String("org")};
const net::Credentials kPeer{rtl::U8String("2"), test_installation_key(), rtl::U8String("org")};

// Runs `request`, which must fail with an Exception naming the peer at `port`.
template <class Request>
void expect_peer_named(uint16_t port, Request&& request, const char* what) {
    try {
        request();
        ADD_FAILURE() << what << ": no failure";
    } catch (const Exception& e) {
        EXPECT_NE(e.status().message().find("127.0.0.1:" + std::to_string(port)),
                  std::string::npos)
            << what << ": " << e.what();
        EXPECT_NE(e.code(), ok) << what;
    } catch (const std::exception& e) {
        ADD_FAILURE() << what << ": a foreign exception crossed the edge: " << e.what();
    }
}

TEST(NetRepoFailure, APeerBreakingOffMidRequestIsAnError) {
    using Script = std::function<void(net::NetConnection&)>;
    // The flush pushes the bytes out before the script returns and the server thread closes the
    // connection.
    const auto answer = [](net::NetConnection& c, std::initializer_list<uint8_t> bytes) {
        c.write(std::data(bytes), bytes.size());
        c.flush();
    };
    struct Case {
        const char* what;
        Script peer;
    } cases[] = {
        {"closes after the header", [](net::NetConnection& c) { net::read_request_header(c); }},
        {"closes after a part of the answer",
         [&](net::NetConnection& c) {
             net::read_request_header(c);
             // The peer sends a four-byte ok status and an eight-byte little-endian length of 100,
             // then only 3 bytes of the payload, and closes.
             answer(c, {0, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
         }},
        {"answers more than the capacity sent and stays",
         [&](net::NetConnection& c) {
             net::read_request_header(c);
             // The peer announces a length of 65 against the 64 the client sent as its capacity.
             // The client must refuse on the length alone, before any payload arrives.
             answer(c, {0, 0, 0, 0, 65, 0, 0, 0, 0, 0, 0, 0});
             uint8_t rest[1];
             // The peer keeps the socket open so the failure cannot come from a close. The read
             // ends only when the client drops the connection.
             c.read_exact(rest, 1);  // held open until the client gives up
         }},
    };
    for (const Case& k : cases) {
        net::test::LoopbackServer server;
        server.serve(kPeer, {}, k.peer);
        auto repo = open_net_repository("127.0.0.1", server.port(), kClient);
        // Eight guard bytes of 0xCC sit past the 64 the client may fill. `buffer[64]` still
        // holding 0xCC shows nothing was written past the capacity.
        std::vector<uint8_t> buffer(64 + 8, 0xCC);
        uint64_t capacity = 64;
        expect_peer_named(
            server.port(), [&] { repo->read_raw(buffer.data(), capacity, Id()); }, k.what);
        EXPECT_EQ(buffer[64], 0xCC) << k.what;
        // Dropping the repository closes its connection, which ends the third script's blocking
        // read. Without it, `server.join()` would wait forever.
        repo.reset();
        server.join();
    }
}

// The catalogue's requests cross the same edge: a listing cut off half-way.
TEST(NetRepoFailure, ACatalogueAnswerCutOffNamesThePeer) {
    net::test::LoopbackServer server;
    server.serve(kPeer, {}, [](net::NetConnection& c) {
        net::read_request_header(c);
        const uint8_t part[] = {0, 0, 0, 0, 3, 0, 0, 0};  // ok, three names, then nothing
        c.write(part, sizeof part);
        c.flush();
    });
    auto repo = open_net_repository("127.0.0.1", server.port(), kClient);
    DeviceList devices;
    // The status `list_devices` returns is discarded on purpose: the cut-off listing must throw,
    // not come back as a status.
    expect_peer_named(server.port(), [&] { (void)repo->list_devices(devices); }, "listing");
    repo.reset();
    server.join();
}

TEST(NetRepoFailure, AbortFromAnotherThreadEndsABlockedRequest) {
    net::test::LoopbackServer server;
    // The promise is fulfilled once the server has read the whole request, header and 32-byte id.
    // So the abort arrives while the client is blocked waiting for an answer.
    std::promise<void> asked;
    server.serve(kPeer, {}, [&](net::NetConnection& c) {
        net::read_request_header(c);
        uint8_t id[32];
        c.read_exact(id, sizeof id);
        asked.set_value();
        uint8_t never[1];
        c.read_exact(never, 1);  // no answer; ends when the client's abort closes the socket
    });
    std::unique_ptr<Repository> repo = open_net_repository("127.0.0.1", server.port(), kClient);
    std::thread aborter([&] {
        asked.get_future().wait();
        // The abort comes from another thread and must unblock `exists`. The failure then surfaces
        // through `expect_peer_named`.
        repo->abort();
    });
    expect_peer_named(server.port(), [&] { (void)repo->exists(Id()); }, "aborted");
    aborter.join();
}

TEST(NetLocator, TextForms) {
    const uint16_t own = lan_port();
    const auto v4 = boost::asio::ip::make_address("192.168.1.20");
    const auto v6 = boost::asio::ip::make_address("fe80::1");
    // With the machine's own LAN port the text leaves the port out. An IPv6 address with an
    // explicit port is written in brackets.
    EXPECT_EQ(net_locator(v4, own), "net://192.168.1.20");
    EXPECT_EQ(net_locator(v4, 7000), "net://192.168.1.20:7000");
    EXPECT_EQ(net_locator(v6, 7000), "net://[fe80::1]:7000");
    struct Case {
        const char* text;
        const char* address;  // nullptr: refused
        uint16_t port;
    } cases[] = {
        {"net://192.168.1.20", "192.168.1.20", own},
        {"net://10.0.0.1:7000", "10.0.0.1", 7000},
        {"net://fe80::1", "fe80::1", own},
        {"net://[fe80::1]:7000", "fe80::1", 7000},
        {"net://[fe80::1]", "fe80::1", own},
        {"net://host.example", nullptr, 0},
        {"net://10.0.0.1:", nullptr, 0},
        {"net://10.0.0.1:0", nullptr, 0},
        {"net://10.0.0.1:70000", nullptr, 0},
        {"net://[fe80::1]x", nullptr, 0},
        {"net://", nullptr, 0},
        {"file:///10.0.0.1", nullptr, 0},
    };
    // Among the refused forms are a host name, an empty port, port 0, a port above 65535, text
    // after the bracket, no address and another scheme.
    for (const Case& k : cases) {
        const auto parsed = parse_net_locator(k.text);
        ASSERT_EQ(parsed.has_value(), k.address != nullptr) << k.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->address.to_string(), k.address);
        EXPECT_EQ(parsed->port, k.port);
    }
}

}  // namespace
}  // namespace backup::test
