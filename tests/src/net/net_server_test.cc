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

std::unique_ptr<NetConnection> connect_to_server(const NetServer& server,
                                                 const InstallationKey& key = kKey) {
    ConnectOptions options;
    options.port = server.port();
    return net_connect(asio::ip::address_v4::loopback(), {rtl::U8String("6"), key, kOrg}, options);
}

int32_t send_request(NetConnection& c, uint16_t opcode, size_t body_length, uint8_t fill = 0) {
    write_request_header(c, opcode, body_length);
    const std::vector<uint8_t> body(body_length, fill);
    c.write(body.data(), body.size());
    return read_status(c);
}

TEST(NetServer, RefusesEveryRequestUntilServedAndOutlivesItsListener) {
    NetServer server;
    ASSERT_EQ(server.start(server_config()), ok);
    const uint16_t port = server.port();
    ASSERT_NE(port, 0);
    EXPECT_EQ(server.start(server_config()), ok);  // one listener at most
    EXPECT_EQ(server.port(), port);

    auto client = connect_to_server(server);
    EXPECT_EQ(client->peer_identity(), "5");
    EXPECT_EQ(send_request(*client, kOpExists, 32), unsupported);
    EXPECT_EQ(send_request(*client, 5, 10), unsupported);

    server.stop();
    EXPECT_EQ(server.port(), 0);
    EXPECT_EQ(send_request(*client, kOpCommit, 0), unsupported);  // accepted connections run on
    // No connect to the old port here: a test running beside this one may
    // already listen on it again (free ports are handed out anew).

    ASSERT_EQ(server.start(server_config()), ok);  // and it can listen again
    EXPECT_EQ(send_request(*connect_to_server(server), kOpCommit, 0), unsupported);
}

// Answers every request with `code`.
class AnswerWith : public RequestHandler {
  public:
    explicit AnswerWith(int32_t code) : code_(code) {}
    void handle(NetConnection& c, const RequestHeader& header) override {
        read_request_body(c, header);
        write_i32(c, code_);
    }

  private:
    int32_t code_;
};

SessionFactory answering(int32_t code) {
    return [code](NetConnection&) { return std::make_unique<AnswerWith>(code); };
}

// Two servers of one process share nothing: each listens, serves and counts
// its own connections, and one that goes ends its connections alone.
TEST(NetServer, TwoServersInOneProcessShareNothing) {
    NetServer first;
    auto second = std::make_unique<NetServer>();
    ASSERT_EQ(first.start(server_config(answering(ok))), ok);
    ASSERT_EQ(second->start(server_config(answering(not_found))), ok);
    ASSERT_NE(first.port(), second->port());

    auto to_first = connect_to_server(first);
    auto to_second = connect_to_server(*second);
    auto second_again = connect_to_server(*second);
    EXPECT_EQ(send_request(*to_first, kOpCommit, 0), ok);
    EXPECT_EQ(send_request(*to_second, kOpCommit, 0), not_found);
    EXPECT_EQ(send_request(*second_again, kOpCommit, 0), not_found);
    EXPECT_EQ(first.connections(), 1u);
    EXPECT_EQ(second->connections(), 2u);

    second.reset();  // its connections end with it, the first's run on
    EXPECT_ANY_THROW(send_request(*to_second, kOpCommit, 0));
    EXPECT_EQ(send_request(*to_first, kOpCommit, 0), ok);
    EXPECT_EQ(first.connections(), 1u);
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
    NetServer server;
    ASSERT_EQ(server.start(
                  server_config([](NetConnection&) { return std::make_unique<FailingHandler>(); })),
              ok);
    auto client = connect_to_server(server);
    EXPECT_EQ(send_request(*client, kOpWriteRaw, 32 + 4096, 0x7F), disk_full);  // envelope drained
    EXPECT_EQ(send_request(*client, kOpExists, 32), not_found);
    EXPECT_EQ(send_request(*client, kOpCommit, 0), ok);
}

TEST(NetServer, WrongKeyIsRefusedAndTheServerGoesOn) {
    NetServer server;
    ASSERT_EQ(server.start(server_config()), ok);
    try {
        connect_to_server(server, InstallationKey{9});
        ADD_FAILURE() << "connected with the wrong key";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), auth_failed);
    }
    EXPECT_EQ(send_request(*connect_to_server(server), kOpCommit, 0), unsupported);
}

TEST(NetServer, PortInUseLeavesTheServerOff) {
    asio::io_context io;
    asio::ip::tcp::acceptor taken(io, asio::ip::tcp::endpoint(asio::ip::address_v4::any(), 0));
    NetServerConfig config = server_config();
    config.port = taken.local_endpoint().port();
    NetServer server;
    const Status refused = server.start(config);
    EXPECT_EQ(refused, os_error);
    EXPECT_EQ(refused.os_code(), EADDRINUSE);
    EXPECT_EQ(refused.message(), "cannot listen on TCP port " + std::to_string(*config.port));
    EXPECT_EQ(server.port(), 0);
}

TEST(NetServer, ExitWithoutStopEndsCleanly) {
    EXPECT_EXIT(
        {
            static NetServer server;  // ended by the exit, never stopped
            (void)server.start(server_config());
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace backup::net
