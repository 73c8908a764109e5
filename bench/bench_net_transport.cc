// The LAN transport's fixed costs on loopback: opening an authenticated
// connection (TCP, the TLS 1.3 handshake with the organisation's key and
// the challenge-response inside it) and one exists round trip on an open
// connection, and 1 GiB through the tunnel with nothing behind it. The
// bulk figures (1 GiB written and read through a peer's
// repository) are in bench_net.
#include <benchmark/benchmark.h>

#include <boost/asio/ip/address.hpp>
#include <thread>

#include "src/net/net_server.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "src/store/object.h"

namespace {

using namespace backup;
namespace asio = boost::asio;

const net::Credentials kServer{rtl::U8String("200000002"), InstallationKey{9, 9, 9},
                               rtl::U8String("bench")};
const net::Credentials kClient{rtl::U8String("100000001"), InstallationKey{9, 9, 9},
                               rtl::U8String("bench")};

// Answers exists with "absent", as a repository without the object would.
class Absent : public net::RequestHandler {
  public:
    void handle(net::NetConnection& c, const net::RequestHeader& header) override {
        c.begin_body(header.body_length);
        c.drain_body();
        net::write_i32(c, not_found);
    }
};

net::NetServer& server() {
    static net::NetServer the_server;
    return the_server;
}

uint16_t server_port() {
    static const uint16_t port = [] {
        net::NetServerConfig config;
        config.port = 0;
        config.credentials = kServer;
        config.open_session = [](net::NetConnection&) { return std::make_unique<Absent>(); };
        if (server().start(config) != ok) std::abort();
        return server().port();
    }();
    return port;
}

std::unique_ptr<net::NetConnection> connect() {
    net::ConnectOptions options;
    options.port = server_port();
    return net::net_connect(asio::ip::address_v4::loopback(), kClient, options);
}

void BM_Handshake(benchmark::State& state) {
    server_port();
    for (auto _ : state) benchmark::DoNotOptimize(connect());
    state.SetItemsProcessed(state.iterations());
}

void BM_ExistsRoundTrip(benchmark::State& state) {
    const auto c = connect();
    const Id id;
    for (auto _ : state) {
        net::write_request_header(*c, net::kOpExists, Id::kBytes);
        net::write_id(*c, id);
        benchmark::DoNotOptimize(net::read_status(*c));
    }
    state.SetItemsProcessed(state.iterations());
}

// 1 GiB through the TLS tunnel as 256 requests of one 4 MiB body each, one
// at a time on one connection, to a server that only drains them: the
// transport's ceiling for a copy to a peer, without the envelope check or
// any storage.
void BM_TlsStream_1GiB(benchmark::State& state) {
    const auto c = connect();
    std::vector<uint8_t> body(kMaxEnvelope, 0x5A);
    const Id id;
    constexpr int kRequests = 256;
    for (auto _ : state) {
        for (int i = 0; i < kRequests; ++i) {
            net::write_request_header(*c, net::kOpWriteRaw, Id::kBytes + body.size());
            net::write_id(*c, id);
            c->write(body.data(), body.size());
            benchmark::DoNotOptimize(net::read_status(*c));
        }
    }
    state.SetBytesProcessed(state.iterations() * kRequests * static_cast<int64_t>(body.size()));
}

BENCHMARK(BM_Handshake)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExistsRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_TlsStream_1GiB)->Iterations(1)->UseRealTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::AddCustomContext("cores", std::to_string(std::thread::hardware_concurrency()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    server().stop();
    return 0;
}
