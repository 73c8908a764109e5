// Connections over loopback sockets: handshake and identities, the request
// cycle, a wrong key, the handshake deadline, keepalive, abort.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>
#include <exception>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "src/base/exception.h"
#include "src/net/net_connect.h"
#include "src/net/request_body.h"
#include "src/net/request_header.h"
#include "src/net/tcp_socket.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "tests/src/net/loopback_server.h"

namespace backup::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using test::LoopbackServer;
using namespace std::chrono_literals;

// Every credential in this file shares this organization. The keys differ only by key_of's seed.
const rtl::U8String kOrg("org");

// Byte i is (seed × 31 + i) mod 256, so seed 7 starts 217, 218. Seeds 7 and 8 differ by 31 at
// every position, so the two keys differ in every byte.
InstallationKey key_of(uint8_t seed) {
    InstallationKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 31 + i);
    return key;
}

// If getsockopt fails, the failure is recorded and the caller gets -1, a value that none of the
// expected options match.
int socket_option(int fd, int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
}

// Only errors derived from std::exception are caught. Any other thrown type propagates out of this
// helper.
std::string error_text(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    }
}

// Only the port is set; every other option keeps its default.
ConnectOptions to(uint16_t port) {
    ConnectOptions options;
    options.port = port;
    return options;
}

// Answers requests until the client closes: exists with 14, what cannot be
// served with its refusal status.
void answer_requests(NetConnection& c) {
    // The loop never returns normally. It ends when a read throws, as it does once the client
    // closes, and the server's join then reports that error.
    for (;;) {
        const auto body = read_request_body(c, read_request_header(c));
        // Refused bodies are answered with their own refusal code. Every other body is taken as an
        // IdBody, which holds for the exists requests this file sends.
        if (const auto* refused = std::get_if<RefusedBody>(&body))
            write_i32(c, refused->status.code());
        else
            write_i32(c, std::get<IdBody>(body).id.bytes[0] == 0xAA ? ok : not_found);
        // The flush sends the answer before the next blocking read. Without it, the client could
        // wait on an answer still in the buffer.
        c.flush();
    }
}

TEST(Socket, HandshakeBothWaysExchangesIdentitiesAndCarriesRequests) {
    LoopbackServer server;
    std::string client_seen_by_server;
    // These values are written on the server thread and read only after join, so join orders the
    // accesses.
    int keepalive_idle = 0, keepalive_interval = 0, keepalive_probes = 0;
    server.serve({rtl::U8String("1"), key_of(7), kOrg}, {}, [&](NetConnection& c) {
        client_seen_by_server = c.peer_identity();
        // tls_of exposes the TLS stream, and its native handle is the socket descriptor whose
        // options are checked.
        const int fd = tls_of(c).native_handle();
        keepalive_idle = socket_option(fd, IPPROTO_TCP, TCP_KEEPIDLE);
        keepalive_interval = socket_option(fd, IPPROTO_TCP, TCP_KEEPINTVL);
        keepalive_probes = socket_option(fd, IPPROTO_TCP, TCP_KEEPCNT);
        EXPECT_EQ(socket_option(fd, SOL_SOCKET, SO_KEEPALIVE), 1);
        EXPECT_NE(socket_option(fd, IPPROTO_TCP, TCP_NODELAY), 0);
        answer_requests(c);
    });

    {
        auto client = net_connect(asio::ip::address_v4::loopback(),
                                  {rtl::U8String("42"), key_of(7), kOrg}, to(server.port()));
        EXPECT_EQ(client->peer_identity(), "1");

        struct Exchange {
            uint16_t opcode;
            uint8_t id_byte;
            int32_t status;
        };
        // The refused opcode 5 sits between two exists requests, so the last answer being ok
        // proves that its 32-byte body was drained.
        for (const Exchange& e : {Exchange{kOpExists, 0x01, not_found}, Exchange{5, 0, unsupported},
                                  Exchange{kOpExists, 0xAA, ok}}) {
            write_request_header(*client, e.opcode, Id::kBytes);
            Id id;
            id.bytes[0] = e.id_byte;
            write_id(*client, id);
            EXPECT_EQ(read_status(*client), e.status);
        }
    }  // the client closes; the server's next read fails

    const std::string server_end = error_text(server.join());
    EXPECT_NE(server_end.find("read"), std::string::npos) << server_end;
    EXPECT_EQ(client_seen_by_server, "42");
    // A dead peer is noticed 60 s after the last traffic plus 6 probes of 10 s each, that is after
    // 120 s.
    EXPECT_EQ(keepalive_idle, 60);
    EXPECT_EQ(keepalive_interval, 10);
    EXPECT_EQ(keepalive_probes, 6);
}

TEST(Socket, WrongKeyFailsBothSidesInTheTlsHandshake) {
    LoopbackServer server;
    bool served = false;
    // The keys come from seeds 7 and 8, so every byte differs from the client's key.
    server.serve({rtl::U8String("1"), key_of(7), kOrg}, {}, [&](NetConnection&) { served = true; });
    try {
        net_connect(asio::ip::address_v4::loopback(), {rtl::U8String("2"), key_of(8), kOrg},
                    to(server.port()));
        ADD_FAILURE() << "connected with the wrong key";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), auth_failed);
        EXPECT_EQ(e.line(), 501);
    }
    const std::exception_ptr server_end = server.join();
    ASSERT_TRUE(server_end);
    try {
        std::rethrow_exception(server_end);
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), auth_failed);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
    }
    // The handler never runs, so no session is opened for a peer that failed authentication.
    EXPECT_FALSE(served);
}

TEST(Socket, PeerThatNeverFinishesTheHandshakeIsCutAtTheDeadline) {
    LoopbackServer server;
    AcceptOptions options;
    // The deadline covers only the handshake; this peer never completes one.
    options.handshake_deadline = 200ms;
    server.serve({rtl::U8String("1"), key_of(7), kOrg}, options, [](NetConnection&) {});

    asio::io_context io;
    tcp::socket silent(io);
    silent.connect(tcp::endpoint(asio::ip::address_v4::loopback(), server.port()));
    const uint8_t part_of_a_client_hello[] = {0x16, 0x03, 0x01};  // a record header, cut short
    asio::write(silent, asio::buffer(part_of_a_client_hello));

    const std::exception_ptr server_end = server.join();  // would hang without the deadline
    ASSERT_TRUE(server_end);
    try {
        std::rethrow_exception(server_end);
    } catch (const boost::system::system_error& e) {
        // The server's error is timed_out, not a read error from the peer closing.
        EXPECT_EQ(e.code(), asio::error::timed_out);
    }
    uint8_t byte;
    boost::system::error_code error;
    asio::read(silent, asio::buffer(&byte, 1), error);
    // The server closed the socket at the deadline, so the silent client reads end-of-file.
    EXPECT_EQ(error, asio::error::eof);  // the server closed its end
}

TEST(Socket, DeadlineEndsWithTheHandshake) {
    LoopbackServer server;
    AcceptOptions options;
    // The test sleeps 1.5 s, past this deadline, so a deadline left running after the handshake
    // would cut the connection before the request.
    options.handshake_deadline = 1s;  // ample for a loopback handshake on a loaded machine
    server.serve({rtl::U8String("1"), key_of(7), kOrg}, options, answer_requests);

    auto client = net_connect(asio::ip::address_v4::loopback(), {rtl::U8String("2"), key_of(7), kOrg},
                              to(server.port()));
    std::this_thread::sleep_for(1500ms);  // an idle authenticated peer keeps its connection
    write_request_header(*client, kOpExists, Id::kBytes);
    write_id(*client, Id{});
    EXPECT_EQ(read_status(*client), not_found);
}

TEST(Socket, AbortFromAnotherThreadUnblocksARead) {
    LoopbackServer server;
    // The server reads one header and then returns without answering.
    server.serve({rtl::U8String("1"), key_of(7), kOrg}, {},
                 [](NetConnection& c) { read_request_header(c); });
    auto client = net_connect(asio::ip::address_v4::loopback(), {rtl::U8String("2"), key_of(7), kOrg},
                              to(server.port()));

    std::exception_ptr reader_end;
    std::thread reader([&] {
        try {
            read_status(*client);  // the server never answers
        } catch (...) {
            reader_end = std::current_exception();
        }
    });
    // The pause gives the reader time to block in read_status before abort is called.
    std::this_thread::sleep_for(100ms);
    client->abort();
    reader.join();  // would hang without abort
    ASSERT_TRUE(reader_end);
    EXPECT_NE(error_text(reader_end).find("read"), std::string::npos);
    EXPECT_THROW(read_status(*client), boost::system::system_error);  // unusable afterwards
    // The server's pending header read ends with an error too once the client's socket is shut
    // down.
    EXPECT_TRUE(server.join());
}

TEST(Socket, ConnectToNobodyFailsWithConnect) {
    uint16_t closed_port;
    {
        // The server is destroyed at the end of this block, so its port has no listener when the
        // client connects.
        LoopbackServer nobody;
        closed_port = nobody.port();
    }
    try {
        net_connect(asio::ip::address_v4::loopback(), {rtl::U8String("2"), key_of(7), kOrg},
                    to(closed_port));
        ADD_FAILURE() << "connected";
    } catch (const boost::system::system_error& e) {
        EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos);
    }
}

// A listener that never accepts and whose queue is full drops further SYNs,
// as a machine gone from the LAN answers none: the connect gives up at its
// deadline instead of after the system's two minutes of retries.
TEST(Socket, ConnectToAPeerThatNeverAnswersEndsAtTheDeadline) {
    UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(listener.valid());
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // The backlog is 0 and nothing is ever accepted, so the queue fills after a few connects and
    // later SYNs go unanswered.
    ASSERT_EQ(::listen(listener.get(), 0), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), ntohs(address.sin_port));

    std::vector<UniqueFd> queued;
    int timed_out = 0;
    // Each try is bounded by 200 ms, and the loop stops at the first timeout or after 8 tries.
    for (int attempt = 0; attempt < 8 && timed_out == 0; ++attempt) {
        try {
            queued.push_back(connect_tcp(endpoint, 200ms));
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code().value(), ETIMEDOUT) << e.what();
            EXPECT_NE(std::string(e.what()).find("connect"), std::string::npos);
            ++timed_out;
        }
    }
    // Exactly one timeout is expected, the one that ended the loop. Zero means all 8 tries were
    // queued.
    EXPECT_EQ(timed_out, 1) << "every connect was taken into the queue";
    for (const UniqueFd& fd : queued)  // those that got in came back blocking
        EXPECT_EQ(::fcntl(fd.get(), F_GETFL) & O_NONBLOCK, 0);
}

}  // namespace
}  // namespace backup::net
