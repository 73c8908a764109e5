// What the server spends on peers: a flood of held connections, accepts
// refused for want of descriptors, the open-file limit, idle peers.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <boost/system/system_error.hpp>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "src/net/net_server.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/platform/clock.h"
#include "src/platform/report.h"
#include "src/platform/unique_fd.h"

namespace backup::net {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

const Credentials kServer{rtl::U8String("5"), InstallationKey{4, 4}, rtl::U8String("org")};
const Credentials kClient{rtl::U8String("6"), InstallationKey{4, 4}, rtl::U8String("org")};

NetServerConfig refusing_server() {
    NetServerConfig config;
    config.port = 0;
    config.credentials = kServer;
    config.accept.handshake_deadline = 10min;  // held connections stay held however slow the test
    config.open_session = [](NetConnection&) { return std::make_unique<RefuseAllRequests>(); };
    return config;
}

size_t entries_in(const char* folder) {
    size_t n = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder)) ++n;
    return n;
}

// The open-file limit as it was, put back on the way out.
class OpenFileLimit {
  public:
    OpenFileLimit() { ::getrlimit(RLIMIT_NOFILE, &saved_); }
    ~OpenFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
    static void set_soft(rlim_t soft) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = soft;
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    }
    static rlimit now() {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        return limit;
    }

  private:
    rlimit saved_{};
};

// A TCP connection to the server from `source` (any loopback address).
UniqueFd connect_from(const char* source, uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in from{};
    from.sin_family = AF_INET;
    ::inet_pton(AF_INET, source, &from.sin_addr);
    sockaddr_in to = from;
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(port);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd.get(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0)
        ADD_FAILURE() << "cannot connect from " << source << ": " << std::strerror(errno);
    return fd;
}

// Which of `sockets` the server closed, once `expected` of them are (or
// after a minute, for the failure message).
std::vector<bool> closed_by_server(const std::vector<UniqueFd>& sockets, size_t expected) {
    std::vector<bool> closed(sockets.size(), false);
    size_t count = 0;
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (count < expected && std::chrono::steady_clock::now() < give_up) {
        std::vector<pollfd> open;
        for (const UniqueFd& s : sockets) open.push_back({s.get(), POLLIN | POLLRDHUP, 0});
        ::poll(open.data(), open.size(), 100);
        for (size_t i = 0; i < sockets.size(); ++i) {
            if (closed[i] || open[i].revents == 0) continue;
            uint8_t byte;
            if (::recv(sockets[i].get(), &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0) {
                closed[i] = true;
                ++count;
            }
        }
    }
    return closed;
}

size_t count(const std::vector<bool>& flags) {
    return static_cast<size_t>(std::count(flags.begin(), flags.end(), true));
}

int32_t commit_through(NetConnection& c) {
    write_request_header(c, kOpCommit, 0);
    return read_status(c);
}

std::unique_ptr<NetConnection> connect_client(const NetServer& server) {
    ConnectOptions options;
    options.port = server.port();
    return net_connect(asio::ip::address_v4::loopback(), kClient, options);
}

TEST(ServerResources, AThousandHeldConnectionsLeaveTheServerServingARealPeer) {
    OpenFileLimit restore;
    OpenFileLimit::set_soft(256);  // far below the flood; the server raises it
    NetServer server;
    ASSERT_EQ(server.start(refusing_server()), ok);
    EXPECT_EQ(OpenFileLimit::now().rlim_cur, OpenFileLimit::now().rlim_max);

    const size_t threads_before = entries_in("/proc/self/task");
    const size_t files_before = entries_in("/proc/self/fd");
    std::vector<UniqueFd> flood;
    for (int i = 0; i < 1000; ++i) flood.push_back(connect_from("127.0.0.2", server.port()));
    const ConnectionLimits limits;
    EXPECT_EQ(count(closed_by_server(flood, 1000 - limits.max_per_address)),
              1000 - limits.max_per_address)
        << "each over the bound closed at accept";
    EXPECT_EQ(server.connections(), limits.max_per_address);
    EXPECT_LE(entries_in("/proc/self/task"), threads_before + limits.max_per_address);
    EXPECT_LE(entries_in("/proc/self/fd"), files_before + 1000 + limits.max_per_address);

    auto peer = connect_client(server);  // from 127.0.0.1, while the flood holds its share
    EXPECT_EQ(commit_through(*peer), unsupported);
}

TEST(ServerResources, ConnectionsOverTheBoundsAreClosedAtAccept) {
    NetServer server;
    NetServerConfig config = refusing_server();
    config.limits = {3, 2};  // three at once, two from one address
    ASSERT_EQ(server.start(config), ok);
    std::vector<UniqueFd> sockets;
    // Accepted in this order, one by one.
    for (const char* source : {"127.0.0.2", "127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.3"})
        sockets.push_back(connect_from(source, server.port()));
    const std::vector<bool> expected = {false, false, true, false, true};
    EXPECT_EQ(closed_by_server(sockets, 2), expected) << "the third from .2, then the fourth";
    EXPECT_EQ(server.connections(), 3u);
}

TEST(ServerResources, AcceptsRefusedForWantOfDescriptorsAreWaitedOut) {
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' runtime opens descriptors of its own (its type checks
    // probe memory through a pipe) and reports false errors when the process
    // has none left; the normal build runs this case.
    GTEST_SKIP() << "descriptors run out for the sanitizer runtime too";
#endif
    std::mutex mutex;
    std::condition_variable told;
    std::vector<int> refusals;
    const auto refused = [&](size_t count) {
        std::unique_lock<std::mutex> lock(mutex);
        return told.wait_for(lock, 60s, [&] { return refusals.size() >= count; });
    };
    ManualClock clock;
    NetServer server;
    NetServerConfig config = refusing_server();
    config.clock = &clock;
    config.accept_failed = [&](int error) {
        std::lock_guard<std::mutex> lock(mutex);
        refusals.push_back(error);
        told.notify_all();
    };
    ASSERT_EQ(server.start(config), ok);
    UniqueFd waiting(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server.port());
    // The log's folder is made now: made while no descriptor can be had, it
    // fails with an exception, whose type check under UndefinedBehaviorSanitizer
    // needs a descriptor of its own and then reports a false "invalid vptr".
    log_diagnostic("server resources test: descriptors run out next");
    {
        OpenFileLimit restore;
        // No descriptor can be made: the lowest free number is the limit.
        const int lowest_free = ::dup(0);
        ::close(lowest_free);
        OpenFileLimit::set_soft(static_cast<rlim_t>(lowest_free));
        ASSERT_EQ(::connect(waiting.get(), reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
        ASSERT_TRUE(refused(1));
        ASSERT_TRUE(clock.await_waiting(1)) << "no back-off after the refusal";
        {
            std::lock_guard<std::mutex> lock(mutex);
            EXPECT_EQ(refusals.size(), 1u) << "tried again before the back-off ended";
        }
        clock.advance(config.accept_backoff);
        EXPECT_TRUE(refused(2)) << "tried again after the back-off";
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        ASSERT_FALSE(refusals.empty());
        EXPECT_EQ(refusals.front(), EMFILE);
    }
    ASSERT_TRUE(clock.await_waiting(1));
    clock.advance(config.accept_backoff);  // descriptors again: the next try accepts
    auto peer = connect_client(server);    // the server lives on and serves
    EXPECT_EQ(commit_through(*peer), unsupported);
}

TEST(ServerResources, AnIdlePeerIsLetGoAfterTheIdleTimeOut) {
    NetServer server;
    NetServerConfig config = refusing_server();
    config.accept.idle_timeout = 300ms;
    ASSERT_EQ(server.start(config), ok);
    auto peer = connect_client(server);
    EXPECT_EQ(commit_through(*peer), unsupported);
    uint8_t byte;
    try {
        peer->read_exact(&byte, 1);  // nothing comes until the server lets the peer go
        ADD_FAILURE() << "the server sent something";
    } catch (const boost::system::system_error& e) {
        EXPECT_EQ(e.code(), asio::error::eof) << e.what();
    }
}

}  // namespace
}  // namespace backup::net
