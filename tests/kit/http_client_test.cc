// The HTTP/1.0 client against a canned server on loopback: the request
// bytes, the status rule, end-of-stream as success, and the stop check.
#include "kit/net/http_client.h"

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/kit/http_test_server.h"

namespace {

using kit::net::http_download;
using kit::net::http_get;
using kit::net::HttpOptions;
using kit::test::HttpTestServer;

// Never asks to stop, for tests that do not exercise the stop check.
const kit::net::KeepGoing always = [] { return true; };

// The port reaches the client only through options.service. A URL that carries its own port is
// refused.
HttpOptions options_for(const HttpTestServer& server) {
    HttpOptions options;
    options.service = server.port();
    return options;
}

// The server records the raw request bytes, so any extra or reordered header fails this
// comparison. The Host header carries no port.
TEST(HttpGet, SendsExactlyTheRequestOfTheProtocol) {
    HttpTestServer server;
    server.serve("/update/stowbox.xml", HttpTestServer::ok("<x/>"));
    std::ostringstream body;
    ASSERT_TRUE(http_get(server.url("/update/stowbox.xml"), body, always, options_for(server)));
    EXPECT_EQ(body.str(), "<x/>");
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0],
              "GET /update/stowbox.xml HTTP/1.0\r\nHost: 127.0.0.1\r\nAccept: */*\r\n"
              "Connection: close\r\n\r\n");
}

TEST(HttpGet, OutcomeFollowsStatusLineAndEndOfStream) {
    // This is 3 * 65536 + 17 = 196625 bytes, so the body is spread over many reads.
    const std::string big(3 * 65536 + 17, 'b');
    struct Case {
        const char* name;
        std::string response;
        bool success;
        std::string body;
    };
    // A 200 status, or a stream that ends before a complete status line or header block, counts as
    // success with the bytes after the blank line as the body. Any other status fails. So does a
    // line that is not HTTP, or a status that is not a number.
    const Case cases[] = {
        {"plain 200", HttpTestServer::ok("hello"), true, "hello"},
        {"no headers at all", "HTTP/1.1 200 OK\r\n\r\nbody", true, "body"},
        {"body keeps blank lines", HttpTestServer::ok("a\r\n\r\nb"), true, "a\r\n\r\nb"},
        {"many reads", HttpTestServer::ok(big), true, big},
        {"closed without a byte", HttpTestServer::kCloseAtOnce, true, ""},
        {"closed inside the headers", "HTTP/1.0 200 OK\r\nServer: x", true, ""},
        {"closed inside the status line", "HTTP/1.0 2", true, ""},
        {"redirect", "HTTP/1.0 302 Found\r\nLocation: /moved\r\n\r\n", false, ""},
        {"not found", "HTTP/1.0 404 Not Found\r\n\r\nmissing", false, ""},
        {"not HTTP", "SSH-2.0-x\r\n\r\n", false, ""},
        {"status not a number", "HTTP/1.0 OK\r\n\r\nbody", false, ""},
    };
    // A fresh server for each case keeps its paths() limited to that case's requests.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpTestServer server;
        server.serve("/f", c.response);
        server.serve("/moved", HttpTestServer::ok("moved"));
        std::ostringstream body;
        EXPECT_EQ(http_get(server.url("/f"), body, always, options_for(server)), c.success);
        // Only successful transfers have their body checked. What a failed one leaves in the
        // stream is not tested.
        if (c.success) {
            EXPECT_EQ(body.str(), c.body);
        }
        // /moved is served, so a followed redirect would appear here as a second path.
        EXPECT_EQ(server.paths(), std::vector<std::string>{"/f"});  // no redirect followed
    }
}

TEST(HttpGet, UrlsItCannotFetchSendNothing) {
    HttpTestServer server;
    server.serve("/f", HttpTestServer::ok("x"));
    // The refused URLs are an https scheme, an explicit port, no path, another scheme, and no
    // scheme at all. None of them may connect.
    for (const std::string& url :
         std::vector<std::string>{"https://127.0.0.1/f", "http://127.0.0.1:" + server.port() + "/f",
                                  "http://127.0.0.1", "ftp://127.0.0.1/f", "127.0.0.1/f"}) {
        SCOPED_TRACE(url);
        std::ostringstream body;
        EXPECT_FALSE(http_get(url, body, always, options_for(server)));
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST(HttpGet, RefusedConnectionFails) {
    // Binding port 0 takes a free port from the system. Closing the acceptor leaves nothing
    // listening there, so the connect is refused.
    unsigned short port = 0;
    {
        boost::asio::io_context io;
        boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
        port = probe.local_endpoint().port();
    }  // closed: nothing listens there now
    HttpOptions options;
    options.service = std::to_string(port);
    std::ostringstream body;
    EXPECT_FALSE(http_get("http://127.0.0.1/f", body, always, options));
}

TEST(HttpGet, StopCheckEndsASilentTransferAsFailure) {
    HttpTestServer server;
    server.serve("/slow", HttpTestServer::kHang);
    HttpOptions options = options_for(server);
    // The client polls the stop callback every 20 ms while the server stays silent.
    options.stop_check = std::chrono::milliseconds(20);
    int asked = 0;
    std::ostringstream body;
    // Still wanted at the first check, no longer at the second.
    EXPECT_FALSE(http_get(
        server.url("/slow"), body, [&] { return ++asked < 2; }, options));
    // The callback first returns true and then false. The client stops at that false and does not
    // ask again.
    EXPECT_EQ(asked, 2);
}

// The missing folders "update" and its parent are created for the file. The body includes a NUL
// and 0xff, so the bytes must pass unchanged. A 500 reply makes http_download return false.
TEST(HttpDownload, WritesTheBodyIntoANewFolder) {
    HttpTestServer server;
    const std::string content("\0binary\xff", 8);
    server.serve("/dir/setup.bin", HttpTestServer::ok(content));
    server.serve("/gone", "HTTP/1.0 500 Oops\r\n\r\n");
    const auto folder =
        std::filesystem::temp_directory_path() / ("stowbox-http-" + std::to_string(::getpid()));
    const auto file = folder / "update" / "setup.bin";
    ASSERT_TRUE(
        http_download(server.url("/dir/setup.bin"), file.string(), always, options_for(server)));
    std::ifstream in(file, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), content);
    EXPECT_FALSE(http_download(server.url("/gone"), (folder / "gone").string(), always,
                               options_for(server)));
    std::filesystem::remove_all(folder);
}

}  // namespace
