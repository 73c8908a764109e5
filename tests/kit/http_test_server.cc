/*
 * Serves canned HTTP answers for tests: serve stores raw response bytes per path, and the loopback
 * server's thread calls answer for each connection, which records the request head and replies
 * with the stored bytes or a 404. The mutex guards both the routes and the recorded heads, because
 * tests call serve, requests and paths from their own thread while answer runs on the server's.
 */
#include "tests/kit/http_test_server.h"

namespace kit::test {

// answer runs on the server's thread, once per accepted connection.
HttpTestServer::HttpTestServer()
    : server_([this](LoopbackServer::Socket& socket, bool& keep) { answer(socket, keep); }) {}

std::string HttpTestServer::ok(const std::string& body) {
    return "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\n" + body;
}

void HttpTestServer::serve(const std::string& path, std::string raw_response) {
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(raw_response);
}

std::vector<std::string> HttpTestServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<std::string> HttpTestServer::paths() const {
    std::vector<std::string> result;
    for (const std::string& head : requests()) {
        // The path lies between the first and second space, so "GET /a HTTP/1.0" gives "/a".
        const auto start = head.find(' ') + 1;
        result.push_back(head.substr(start, head.find(' ', start) - start));
    }
    return result;
}

void HttpTestServer::answer(LoopbackServer::Socket& socket, bool& keep) {
    const std::string head = read_request_head(socket);
    std::string response = "HTTP/1.0 404 Not Found\r\n\r\n";
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(head);
        const auto start = head.find(' ') + 1;
        const auto route = routes_.find(head.substr(start, head.find(' ', start) - start));
        if (route != routes_.end()) response = route->second;
    }
    // Compared by content, so a route served with kHang's bytes leaves the socket open and
    // unanswered.
    if (response == kHang) {
        keep = true;
        return;
    }
    write_all(socket, response);
}

}  // namespace kit::test
