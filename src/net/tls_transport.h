// The LAN transport: TLS 1.3 with the organisation's pre-shared key over a
// TCP socket (tls_context.h). The LAN protocol's bytes travel only inside
// it. The socket is non-blocking and every wait is a poll, so a deadline
// (the handshake's), an inactivity limit (an idle peer's) and abort from
// another thread all end a blocked read or write the same way.
#pragma once

#include <openssl/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "src/net/tcp_socket.h"
#include "src/net/tls_context.h"
#include "src/net/transport.h"

namespace backup::net {

class TlsTransport : public Transport {
  public:
    using Clock = std::chrono::steady_clock;

    // Takes a connected socket and makes it non-blocking; the TLS handshake
    // runs in handshake().
    TlsTransport(SharedSocket socket, std::shared_ptr<const TlsContext> context);
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    // The TLS handshake in the context's role. A peer without the key (or
    // not speaking TLS) raises Exception auth_failed and closes the socket;
    // transport failures raise boost::system::system_error "read".
    void handshake();

    void read_exact(uint8_t* data, size_t n) override;
    void write_all(const uint8_t* data, size_t n) override;
    void abort() noexcept override;

    // Waits for the peer after `deadline` fail with timed_out and abort the
    // socket; nullopt removes it.
    void set_deadline(std::optional<Clock::time_point> deadline) { deadline_ = deadline; }
    // A single wait for the peer longer than `limit` fails the same way.
    void set_inactivity_limit(std::optional<std::chrono::milliseconds> limit) {
        inactivity_limit_ = limit;
    }

    int native_handle() const { return socket_->get(); }
    // The negotiated suite's name, and whether the key exchange added
    // (EC)DHE to the PSK; for tests and diagnostics.
    std::string cipher_name() const;
    bool forward_secret() const;

  private:
    // Runs one OpenSSL call until it succeeds, waiting as it asks; `what`
    // names the failure ("read" or "write").
    template <class Call>
    size_t run(Call call, const char* what);
    void wait_for(short events, const char* what);
    [[noreturn]] void fail(const boost::system::error_code& error, const char* what);

    SharedSocket socket_;
    std::shared_ptr<const TlsContext> context_;
    SSL* ssl_ = nullptr;
    bool in_handshake_ = false;
    bool established_ = false;
    std::atomic<bool> aborted_{false};
    std::optional<Clock::time_point> deadline_;
    std::optional<std::chrono::milliseconds> inactivity_limit_;
};

}  // namespace backup::net
