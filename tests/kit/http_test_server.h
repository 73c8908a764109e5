// A canned HTTP server on loopback for tests: each path answers with the
// exact bytes it was given, and every request head is recorded.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "tests/kit/loopback_server.h"

namespace kit::test {

class HttpTestServer {
  public:
    // Answers for a path: the raw bytes sent before closing, or one of these.
    static constexpr const char* kCloseAtOnce = "";   // close without a byte
    static constexpr const char* kHang = "\x01hang";  // keep the connection open, silent

    HttpTestServer();

    // A "200 OK" response with `body`.
    static std::string ok(const std::string& body);

    void serve(const std::string& path, std::string raw_response);
    std::string url(const std::string& path) const { return "http://127.0.0.1" + path; }
    std::string port() const { return std::to_string(server_.port()); }
    std::vector<std::string> requests() const;
    // Paths requested, in order.
    std::vector<std::string> paths() const;

  private:
    void answer(LoopbackServer::Socket& socket, bool& keep);

    mutable std::mutex mutex_;
    std::map<std::string, std::string> routes_;
    std::vector<std::string> requests_;
    LoopbackServer server_;  // last: its thread uses the members above
};

}  // namespace kit::test
