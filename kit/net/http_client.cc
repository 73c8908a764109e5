/*
 * Fetches an HTTP URL with Boost.Asio on the caller's thread. http_get checks the URL, then a
 * Transfer chains asynchronous steps, each started from the previous step's completion handler:
 * resolve, connect, send, status line, headers, then body reads until the end. Every completion
 * passes through failed(). finish() ends the transfer once by closing the socket and cancelling
 * the resolver and the timer, which lets io_.run() return. A timer asks keep_going at each
 * stop_check interval, and http_download prepares the target file and calls http_get into it.
 */
#include "kit/net/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <filesystem>
#include <fstream>
#include <regex>

namespace kit::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::size_t kReadSize = 65536;

struct UrlParts {
    std::string host;
    std::string path;
};

// "http://host/path"; a port, a missing path or another scheme do not match.
bool split_url(const std::string& url, UrlParts& parts) {
    static const std::regex pattern("http://([^/:]+)(/.*)");
    std::smatch match;
    if (!std::regex_match(url, match, pattern)) return false;
    parts.host = match[1];
    parts.path = match[2];
    return true;
}

// "HTTP/" version, the status code in decimal, the message.
bool status_is_ok(const std::string& line) {
    // HTTP/1.1 200 OK followed by CR LF is accepted; HTTP/1.0 404 Not Found matches the pattern
    // but its code is not 200. The line must end in CR LF, which read_until leaves on it.
    static const std::regex pattern("HTTP/\\S*\\s+(\\d+)(\\s.*)?\r\n");
    std::smatch match;
    return std::regex_match(line, match, pattern) && match[1] == "200";
}

// One transfer: resolve, connect, send, status, headers, body. Every step's
// end-of-stream finishes it as a success; any other error as a failure.
class Transfer {
  public:
    Transfer(UrlParts url, std::ostream& out, const KeepGoing& keep_going,
             const HttpOptions& options)
        : url_(std::move(url)),
          out_(out),
          keep_going_(keep_going),
          options_(options),
          resolver_(io_),
          socket_(io_),
          stop_timer_(io_) {}

    bool run() {
        resolver_.async_resolve(url_.host, options_.service, tcp::resolver::address_configured,
                                [this](error_code ec, tcp::resolver::results_type results) {
                                    if (!failed(ec)) connect(results);
                                });
        // The timer is armed alongside the resolve, so keep_going is asked even while the name is
        // being looked up.
        arm_stop_check();
        io_.run();
        return succeeded_;
    }

  private:
    void connect(const tcp::resolver::results_type& results) {
        asio::async_connect(socket_, results, [this](error_code ec, const tcp::endpoint&) {
            if (!failed(ec)) send_request();
        });
    }

    void send_request() {
        // Connection: close makes the server end the body by closing the connection, which
        // read_body sees as eof and so as success.
        request_ = "GET " + url_.path + " HTTP/1.0\r\nHost: " + url_.host +
                   "\r\nAccept: */*\r\nConnection: close\r\n\r\n";
        asio::async_write(socket_, asio::buffer(request_), [this](error_code ec, std::size_t) {
            if (!failed(ec)) read_status_line();
        });
    }

    void read_status_line() {
        asio::async_read_until(socket_, buffer_, "\r\n", [this](error_code ec, std::size_t size) {
            if (failed(ec)) return;
            const auto data = buffer_.data();
            // size counts up to and including the CR LF. The line is not consumed, so read_headers
            // searches the buffer from its start.
            const std::string line(asio::buffers_begin(data), asio::buffers_begin(data) + size);
            if (!status_is_ok(line)) return fail();
            read_headers();
        });
    }

    // Searched from the status line on, so a response without headers
    // ("...\r\n\r\n" right after it) ends the block too.
    void read_headers() {
        asio::async_read_until(socket_, buffer_, "\r\n\r\n",
                               [this](error_code ec, std::size_t size) {
                                   if (failed(ec)) return;
                                   // Drops the status line and headers. Any body bytes that
                                   // read_until fetched past the blank line stay in buffer_ and
                                   // are written out before the socket is read again.
                                   buffer_.consume(size);
                                   if (!write_out(buffer_.data())) return;
                                   buffer_.consume(buffer_.size());
                                   read_body();
                               });
    }

    void read_body() {
        chunk_.resize(kReadSize);
        socket_.async_read_some(asio::buffer(chunk_), [this](error_code ec, std::size_t size) {
            // Bytes are written before the error is checked, so data delivered along with an error
            // is not lost.
            if (size > 0 && !write_out(asio::buffer(chunk_.data(), size))) return;
            if (!failed(ec)) read_body();
        });
    }

    template <class Buffers>
    bool write_out(const Buffers& buffers) {
        for (auto it = asio::buffer_sequence_begin(buffers);
             it != asio::buffer_sequence_end(buffers); ++it) {
            const asio::const_buffer piece(*it);
            out_.write(static_cast<const char*>(piece.data()),
                       static_cast<std::streamsize>(piece.size()));
        }
        if (!out_) fail();
        return static_cast<bool>(out_);
    }

    // True when the transfer is over: the server's close is a success.
    bool failed(const error_code& ec) {
        if (!ec) return false;
        if (ec == asio::error::eof) {
            finish(true);
        } else {
            fail();
        }
        return true;
    }

    void fail() { finish(false); }

    // The done_ guard keeps the first outcome. After the socket is closed and the resolver and
    // timer are cancelled, the pending handlers complete with errors and call failed() again,
    // which then changes nothing.
    void finish(bool success) {
        if (done_) return;
        done_ = true;
        succeeded_ = success;
        error_code ignored;
        resolver_.cancel();
        socket_.close(ignored);
        stop_timer_.cancel();
    }

    void arm_stop_check() {
        stop_timer_.expires_after(options_.stop_check);
        stop_timer_.async_wait([this](error_code ec) {
            // ec is set when finish() cancels the wait. An empty keep_going is never asked and
            // never stops the transfer.
            if (ec || done_) return;
            if (keep_going_ && !keep_going_()) return fail();
            arm_stop_check();
        });
    }

    UrlParts url_;
    std::ostream& out_;
    // These refer to the caller's arguments; the Transfer lives only within one http_get call.
    const KeepGoing& keep_going_;
    const HttpOptions& options_;
    asio::io_context io_;
    tcp::resolver resolver_;
    tcp::socket socket_;
    asio::steady_timer stop_timer_;
    std::string request_;
    asio::streambuf buffer_;
    std::string chunk_;
    bool done_ = false;
    bool succeeded_ = false;
};

}  // namespace

bool http_get(const std::string& url, std::ostream& out, const KeepGoing& keep_going,
              const HttpOptions& options) {
    UrlParts parts;
    if (!split_url(url, parts)) return false;
    try {
        return Transfer(std::move(parts), out, keep_going, options).run();
    } catch (const std::exception&) {
        return false;  // a socket that could not be made
    }
}

bool http_download(const std::string& url, const std::string& path, const KeepGoing& keep_going,
                   const HttpOptions& options) {
    const std::filesystem::path file(path);
    std::error_code ec;
    if (file.has_parent_path()) {
        // For example "updates/pkg.bin" creates "updates" first, while a bare file name has no
        // parent and skips this step.
        std::filesystem::create_directories(file.parent_path(), ec);
        if (ec) return false;
    }
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    const bool got = http_get(url, out, keep_going, options);
    // The stream is flushed before the check so that a failing buffered write counts; a failed get
    // leaves whatever was written in the file.
    out.flush();
    return got && static_cast<bool>(out);
}

}  // namespace kit::net
