/*
 * Drives one OpenSSL connection over a shared non-blocking socket through a socket BIO. Every
 * OpenSSL call goes through run(), which repeats the call. When OpenSSL wants to read or write,
 * run() waits in wait_for()'s poll, bounded by the deadline and the inactivity limit. Only a
 * failure inside handshake() is reported as auth_failed. abort() sets a flag and shuts the socket
 * down, so a waiting poll wakes and the next check turns the outcome into operation_aborted.
 */
#include "src/net/tls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>
#include <cerrno>

#include "src/base/exception.h"
#include "src/net/socket_bio.h"

namespace backup::net {

namespace {

// What an authentication failure names, as the challenge-response does.
constexpr const char* kModule = "src\\net";
constexpr int32_t kAuthFailedLine = 501;

boost::system::error_code system_error_code(int code) {
    return boost::system::error_code(code, boost::system::system_category());
}

}  // namespace

TlsTransport::TlsTransport(SharedSocket socket, std::shared_ptr<const TlsContext> context)
    : socket_(std::move(socket)), context_(std::move(context)) {
    // The socket is made non-blocking first, so every wait is a poll that abort and the time
    // limits can end, never a blocking receive.
    set_nonblocking(socket_->get());
    ssl_ = SSL_new(context_->native());
    BIO* bio = ssl_ ? new_socket_bio(socket_->get()) : nullptr;
    if (!bio) {
        SSL_free(ssl_);
        STOWBOX_THROW_MSG(failed, 0, "the LAN transport cannot be set up: no TLS connection");
    }
    SSL_set_bio(ssl_, bio, bio);
    if (context_->role() == TlsRole::client)
        SSL_set_connect_state(ssl_);
    else
        SSL_set_accept_state(ssl_);
}

TlsTransport::~TlsTransport() {
    // A close_notify if it leaves at once; the peer needs none (lengths
    // frame every message), so nothing waits for it.
    if (established_ && !aborted_) {
        ERR_clear_error();
        SSL_shutdown(ssl_);
    }
    SSL_free(ssl_);
    ERR_clear_error();
}

void TlsTransport::fail(const boost::system::error_code& error, const char* what) {
    ERR_clear_error();
    // Once aborted, every failure reads as operation_aborted, whatever socket error the shutdown
    // itself caused.
    throw boost::system::system_error(aborted_ ? boost::asio::error::operation_aborted : error,
                                      what);
}

void TlsTransport::wait_for(short events, const char* what) {
    for (;;) {
        if (aborted_) fail(boost::asio::error::operation_aborted, what);
        const auto now = Clock::now();
        std::optional<Clock::time_point> until = deadline_;
        // Example: with a deadline 5 s away and a limit of 2 s, until is now + 2 s; with no
        // deadline it is now + limit. The limit restarts at every wait, so it bounds one silence,
        // not the whole call.
        if (inactivity_limit_) until = std::min(until.value_or(now + *inactivity_limit_),
                                                now + *inactivity_limit_);
        int timeout_ms = -1;
        if (until) {
            // Rounding up keeps a 0.3 ms remainder from becoming a zero-timeout poll. A deadline
            // already passed gives 0, so poll returns at once and the wait times out.
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - now);
            timeout_ms = static_cast<int>(std::max<int64_t>(left.count(), 0));
        }
        pollfd entry{socket_->get(), events, 0};
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready > 0) return;
        if (ready == 0) {
            abort();
            ERR_clear_error();
            throw boost::system::system_error(boost::asio::error::timed_out, what);
        }
        if (errno != EINTR) fail(system_error_code(errno), what);
    }
}

template <class Call>
size_t TlsTransport::run(Call call, const char* what) {
    for (;;) {
        if (aborted_) fail(boost::asio::error::operation_aborted, what);
        ERR_clear_error();
        // Both the error queue and errno are cleared before each call, so SSL_get_error and the
        // SYSCALL case see only this call's failure.
        errno = 0;
        size_t done = 0;
        const int result = call(done);
        if (result == 1) return done;
        switch (SSL_get_error(ssl_, result)) {
            case SSL_ERROR_WANT_READ:
                wait_for(POLLIN, what);
                break;
            case SSL_ERROR_WANT_WRITE:
                wait_for(POLLOUT, what);
                break;
            case SSL_ERROR_ZERO_RETURN:
                fail(boost::asio::error::eof, what);
            case SSL_ERROR_SYSCALL:
                // SYSCALL with errno still 0 is the peer closing the socket; it is reported as
                // eof, like ZERO_RETURN.
                fail(errno != 0 ? system_error_code(errno)
                                : boost::system::error_code(boost::asio::error::eof),
                     what);
            default:
                // An abort makes OpenSSL fail on the shut socket, and that must not read as a
                // missing key or an altered record.
                if (aborted_) fail(boost::asio::error::operation_aborted, what);
                if (in_handshake_) {
                    // The peer has not the key, or does not speak TLS at all.
                    abort();
                    ERR_clear_error();
                    throw Exception(auth_failed, 0, kModule, kAuthFailedLine);
                }
                // A record that does not open: altered on the way.
                abort();
                fail(boost::system::errc::make_error_code(boost::system::errc::bad_message),
                     what);
        }
    }
}

void TlsTransport::handshake() {
    in_handshake_ = true;
    run([this](size_t&) { return SSL_do_handshake(ssl_); }, "read");
    in_handshake_ = false;
    established_ = true;
}

void TlsTransport::read_exact(uint8_t* data, size_t n) {
    size_t done = 0;
    // SSL_read_ex returns at most one record's worth, so the loop advances by each call's count.
    // An n of 0 reads nothing.
    while (done < n)
        done += run([&](size_t& got) { return SSL_read_ex(ssl_, data + done, n - done, &got); },
                    "read");
}

void TlsTransport::write_all(const uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n)
        done += run(
            [&](size_t& sent) { return SSL_write_ex(ssl_, data + done, n - done, &sent); },
            "write");
}

void TlsTransport::abort() noexcept {
    // shutdown, not close: the descriptor stays open until its last holder
    // lets go, so a thread blocked on it cannot end up on someone else's.
    aborted_ = true;
    ::shutdown(socket_->get(), SHUT_RDWR);
}

std::string TlsTransport::cipher_name() const {
    const SSL_CIPHER* suite = SSL_get_current_cipher(ssl_);
    return suite ? SSL_CIPHER_get_name(suite) : "";
}

bool TlsTransport::forward_secret() const {
    // A (EC)DHE share was agreed on top of the PSK: psk_dhe_ke.
    return SSL_get_negotiated_group(ssl_) != 0;
}

}  // namespace backup::net
