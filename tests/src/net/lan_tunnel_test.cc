// The TLS tunnel under the LAN protocol, and the attacks it closes: a
// reflected challenge, the old plain handshake spoken with the right key,
// another organisation, and a man in the middle between two members.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <boost/system/system_error.hpp>
#include <mutex>
#include <string>

#include "src/base/exception.h"
#include "src/net/lan_psk.h"
#include "src/net/net_server.h"
#include "src/net/request_body.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "tests/src/net/loopback_server.h"
#include "tests/src/net/plain_socket.h"
#include "tests/src/net/relay.h"

namespace backup::net {
namespace {

namespace asio = boost::asio;
using test::PlainSocket;

const InstallationKey kKey = {7, 7, 7, 1};
const rtl::U8String kOrg("tunnel test org");
// Distinctive, so a search of the bytes on the wire cannot hit by chance.
const Credentials kServer{rtl::U8String("271828182845"), kKey, kOrg};
const Credentials kClient{rtl::U8String("314159265358"), kKey, kOrg};

bool contains(const std::vector<uint8_t>& haystack, std::string_view needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

bool contains(const std::vector<uint8_t>& haystack, const Challenge& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
           haystack.end();
}

TEST(LanPsk, IsHkdfSha256OfTheOrganisationKeyUnderOurLabel) {
    InstallationKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(i);
    // RFC 5869 HKDF-SHA-256, no salt, info "stowbox lan psk v1", 32 bytes.
    const LanPsk expected = {0xc9, 0x57, 0x92, 0x3e, 0xf9, 0x38, 0xcf, 0xc3, 0x60, 0x99, 0xe9,
                             0x88, 0x09, 0x55, 0x47, 0xea, 0x9e, 0xb6, 0x28, 0x4a, 0x7a, 0x77,
                             0x70, 0x1e, 0x24, 0xae, 0xd4, 0x64, 0xa6, 0x64, 0x35, 0xd8};
    EXPECT_EQ(derive_lan_psk(key), expected);
    EXPECT_EQ(lan_psk_identity(rtl::U8String("acme")), "stowbox/acme");
    EXPECT_EQ(lan_psk_identity(rtl::U8String()), "stowbox/");
}

// A server whose sessions answer every request ok and keep the messages.
class Server {
  public:
    Server() {
        NetServerConfig config;
        config.port = 0;
        config.credentials = kServer;
        config.open_session = [this](NetConnection&) {
            ++sessions;
            return std::make_unique<Recorder>(*this);
        };
        EXPECT_EQ(server_.start(config), ok);
    }

    uint16_t port() const { return server_.port(); }
    std::vector<std::string> messages() {
        std::lock_guard<std::mutex> lock(mutex);
        return received;
    }

    std::atomic<int> sessions{0};

  private:
    class Recorder : public RequestHandler {
      public:
        explicit Recorder(Server& server) : server_(server) {}
        void handle(NetConnection& c, const RequestHeader& header) override {
            const RequestBody body = read_request_body(c, header);
            if (const auto* m = std::get_if<MessageBody>(&body)) {
                std::lock_guard<std::mutex> lock(server_.mutex);
                server_.received.emplace_back(m->data.begin(), m->data.end());
            }
            write_i32(c, ok);
        }

      private:
        Server& server_;
    };

    std::mutex mutex;
    std::vector<std::string> received;
    NetServer server_;  // last: its sessions are gone before what they record into
};

int32_t send_message(NetConnection& c, std::string_view data) {
    const std::string_view name = "note";
    write_request_header(c, kOpMessage, wire_size_text(name) + 4 + 4 + data.size());
    write_text(c, name);
    write_u32(c, 1);
    write_bytes(c, data.data(), static_cast<uint32_t>(data.size()));
    return read_status(c);
}

std::unique_ptr<NetConnection> connect_to(uint16_t port, const Credentials& credentials) {
    ConnectOptions options;
    options.port = port;
    return net_connect(asio::ip::address_v4::loopback(), credentials, options);
}

TEST(LanTunnel, MembersMeetInTls13WithForwardSecrecyAndTheInnerHandshakeRuns) {
    Server server;
    auto c = connect_to(server.port(), kClient);
    EXPECT_EQ(c->peer_identity(), kServer.machine) << "the identity exchange ran inside";
    EXPECT_EQ(tls_of(*c).cipher_name(), kLanCipherSuite);
    EXPECT_TRUE(tls_of(*c).forward_secret()) << "psk_dhe_ke, not a bare PSK";
    EXPECT_EQ(send_message(*c, "hello"), ok);
    EXPECT_EQ(server.messages(), std::vector<std::string>{"hello"});
}

TEST(LanTunnel, AnotherKeyOrAnotherOrganisationFailsTheTlsHandshake) {
    Server server;
    InstallationKey other_key = kKey;
    other_key[31] ^= 0x80;
    const Credentials strangers[] = {
        {kClient.machine, other_key, kOrg},
        {kClient.machine, kKey, rtl::U8String("another org")},
    };
    for (const Credentials& stranger : strangers) {
        try {
            connect_to(server.port(), stranger);
            ADD_FAILURE() << "a stranger connected";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), auth_failed);
        }
    }
    EXPECT_EQ(server.sessions, 0);
    EXPECT_EQ(send_message(*connect_to(server.port(), kClient), "still serving"), ok);
}

// The reflection attack: open A and send any challenge; the server's
// answer and its own challenge S come back; open B and send S as B's
// challenge; B's answer is what A needed. Without the key no server says
// anything at all now, so there is nothing to reflect.
TEST(LanAttack, AReflectedChallengeGetsNoSession) {
    Server server;
    Challenge x;
    x.fill(0x5A);
    PlainSocket a(server.port());
    a.write_all(x.data(), x.size());
    const std::vector<uint8_t> from_a = a.read_to_end();
    EXPECT_FALSE(contains(from_a, challenge_response(kKey, x))) << "the server answered";
    EXPECT_LT(from_a.size(), 64u) << "no response and challenge";

    // B gets whatever A saw as its "challenge" and answers it no better.
    Challenge s{};
    std::copy_n(from_a.begin(), std::min(from_a.size(), s.size()), s.begin());
    PlainSocket b(server.port());
    b.write_all(s.data(), s.size());
    const std::vector<uint8_t> from_b = b.read_to_end();
    EXPECT_FALSE(contains(from_b, challenge_response(kKey, s)));
    EXPECT_EQ(server.sessions, 0);
}

TEST(LanAttack, ThePlainHandshakeWithTheRightKeyIsRefused) {
    Server server;
    NetConnection plain(std::make_unique<PlainSocket>(server.port()));
    EXPECT_THROW(client_handshake(plain, kClient), boost::system::system_error);
    EXPECT_EQ(server.sessions, 0);
}

TEST(LanAttack, ARelayBetweenMembersSeesOnlyCiphertextAndCannotAlterIt) {
    Server server;
    test::Relay relay(server.port());
    auto c = connect_to(relay.port(), kClient);
    const std::string secret = "/home/ana/contracts/secret-plan.odt";
    EXPECT_EQ(send_message(*c, secret), ok) << "members talk through a relay";

    const std::vector<uint8_t> seen = relay.seen();
    for (const std::string_view plain :
         {std::string_view(secret), kClient.machine.view(), kServer.machine.view()})
        EXPECT_FALSE(contains(seen, plain)) << plain << " crossed the relay in clear";

    relay.tamper_with_next_chunk();
    EXPECT_THROW(send_message(*c, "altered on the way"), boost::system::system_error);
    EXPECT_EQ(server.messages(), std::vector<std::string>{secret}) << "nothing altered arrived";
}

}  // namespace
}  // namespace backup::net
