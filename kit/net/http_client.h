// A minimal HTTP/1.0 client for the update check: one GET per connection, no
// redirects, no chunked bodies, the body ends where the server closes. The
// caller's thread drives the transfer, so each call blocks until it ends.
#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>

namespace kit::net {

// Asked periodically during a transfer; false ends it as a failure.
using KeepGoing = std::function<bool()>;

struct HttpOptions {
    std::string service = "http";  // the port the host is resolved for
    std::chrono::milliseconds stop_check{std::chrono::seconds(100)};
};

// Fetches `url` ("http://host/path", no port) and writes the response body
// into `out`. True when the transfer ended by the server closing the
// connection (even before the status line: an empty body); false on a bad
// url, resolution or connection failure, a status other than 200, a reset,
// a failing `out`, or when `keep_going` said no.
bool http_get(const std::string& url, std::ostream& out, const KeepGoing& keep_going,
              const HttpOptions& options = {});

// http_get into the file at `path` (created or emptied; its folder created
// when missing). True when the get succeeded and the file was written whole.
bool http_download(const std::string& url, const std::string& path, const KeepGoing& keep_going,
                   const HttpOptions& options = {});

}  // namespace kit::net
