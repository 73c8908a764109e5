// The server skeleton on a loopback port: listener, connection threads,
// the request loop with its failure answers, start and stop.
#include "src/net/net_server.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <cstdlib>
#include <string>

#include "src/base/exception.h"
#include "src/net/request_body.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "tests/src/status_expect.h"

namespace backup::net {
namespace {

namespace asio = boost::asio;

const InstallationKey kKey = {1, 2, 3};
const rtl::U8String kOrg("org");

NetServerConfig server_config(SessionFactory session = [](NetConnection&) {
    return std::make_unique<RefuseAllRequests>();
}) {
    NetServerConfig config;
    config.port = 0;
    config.credentials = {rtl::U8String("5"), kKey, kOrg};
    config.open_session = std::move(session);
    return config;
}

std::unique_ptr<NetConnection> connect_to_server(const InstallationKey& key = kKey) {
    ConnectOptions options;
    options.port = net_server_port();
    return net_connect(asio::ip::address_v4::loopback(), {rtl::U8String("6"), key, kOrg}, options);
}

int32_t send_request(NetConnection& c, uint16_t opcode, size_t body_length, uint8_t fill = 0) {
    write_request_header(c, opcode, body_length);
    const std::vector<uint8_t> body(body_length, fill);
    c.write(body.data(), body.size());
    return read_status(c);
}

struct ServerGuard {
    ~ServerGuard() { net_server_stop(); }
};

TEST(NetServer, RefusesEveryRequestUntilServedAndOutlivesItsListener) {
    ServerGuard guard;
    ASSERT_EQ(net_server_start(server_config()), ok);
    const uint16_t port = net_server_port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(net_server_start(server_config()), ok);  // one listener at most
    EXPECT_EQ(net_server_port(), port);

    auto client = connect_to_server();
    EXPECT_EQ(client->peer_identity(), "5");
    EXPECT_EQ(send_request(*client, kOpExists, 32), unsupported);
    EXPECT_EQ(send_request(*client, 5, 10), unsupported);

    net_server_stop();
    EXPECT_EQ(net_server_port(), 0);
    EXPECT_EQ(send_request(*client, kOpCommit, 0), unsupported);  // accepted connections run on
    // No connect to the old port here: a test running beside this one may
    // already listen on it again (free ports are handed out anew).

    ASSERT_EQ(net_server_start(server_config()), ok);  // and it can listen again
    EXPECT_EQ(send_request(*connect_to_server(), kOpCommit, 0), unsupported);
}

// Raises from the handler: before reading a write's envelope, and after
// reading an exists body.
class FailingHandler : public RequestHandler {
  public:
    void handle(NetConnection& c, const RequestHeader& header) override {
        const RequestBody body = read_request_body(c, header);
        if (std::holds_alternative<EnvelopeBody>(body))
            throw Exception(disk_full, 0, "test", __LINE__);
        if (std::holds_alternative<IdBody>(body)) throw Exception(not_found, 0, "test", __LINE__);
        write_i32(c, ok);
    }
};

TEST(NetServer, HandlerFailureIsAnsweredWithItsCodeAndTheStreamStaysInStep) {
    ServerGuard guard;
    ASSERT_EQ(net_server_start(
                  server_config([](NetConnection&) { return std::make_unique<FailingHandler>(); })),
              ok);
    auto client = connect_to_server();
    EXPECT_EQ(send_request(*client, kOpWriteRaw, 32 + 4096, 0x7F), disk_full);  // envelope drained
    EXPECT_EQ(send_request(*client, kOpExists, 32), not_found);
    EXPECT_EQ(send_request(*client, kOpCommit, 0), ok);
}

TEST(NetServer, WrongKeyIsRefusedAndTheServerGoesOn) {
    ServerGuard guard;
    ASSERT_EQ(net_server_start(server_config()), ok);
    try {
        connect_to_server(InstallationKey{9});
        ADD_FAILURE() << "connected with the wrong key";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), auth_failed);
    }
    EXPECT_EQ(send_request(*connect_to_server(), kOpCommit, 0), unsupported);
}

TEST(NetServer, PortInUseLeavesTheServerOff) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    NetServerConfig config = server_config();
    config.port = taken.local_endpoint().port();
    const Status refused = net_server_start(config);
    EXPECT_EQ(refused, os_error);
    EXPECT_EQ(refused.os_code(), EADDRINUSE);
    EXPECT_EQ(refused.message(), "cannot listen on TCP port " + std::to_string(*config.port));
    EXPECT_EQ(net_server_port(), 0);
}

TEST(NetServer, ExitWithoutStopEndsCleanly) {
    EXPECT_EXIT(
        {
            EXPECT_OK(net_server_start(server_config()));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace backup::net
