/*
 * Opens a verified TLS client connection over Boost.Asio and OpenSSL and serves it as a blocking
 * Transport. The constructor builds the SSL context with all verification settings and resolves
 * and connects the TCP socket. It then sets the expected peer name and runs the handshake. Each
 * stage throws system_error labelled with that stage. Afterwards, read_some and write_all share a
 * sticky failed_ flag, so after the first error every call returns at once.
 */
#include "kit/net/tls_transport.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/write.hpp>
#include <boost/system/system_error.hpp>

namespace kit::net {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using boost::system::system_error;

error_code last_ssl_error() {
    // Takes the oldest error from OpenSSL's per-thread error queue, so it must be called straight
    // after the failing call.
    return error_code(static_cast<int>(ERR_get_error()), asio::error::get_ssl_category());
}

void check(bool done, const char* what) {
    if (!done) throw system_error(last_ssl_error(), what);
}

bool is_ip_address(const std::string& host) {
    error_code ec;
    asio::ip::make_address(host, ec);
    return !ec;
}

}  // namespace

TlsTransport::TlsTransport(const std::string& host, const std::string& port,
                           const std::vector<std::string>& extra_ca_files)
    : context_(make_context(extra_ca_files)), stream_(io_, context_) {
    connect(host, port);
    handshake(host);
}

TlsTransport::~TlsTransport() {
    // Dropping the connection: a close_notify exchange could block on a silent peer.
    error_code ignored;
    stream_.lowest_layer().close(ignored);
}

// The stream copies the verification settings when it is made, so they are all set here first.
asio::ssl::context TlsTransport::make_context(const std::vector<std::string>& extra_ca_files) {
    asio::ssl::context context(asio::ssl::context::tls_client);
    SSL_CTX* ctx = context.native_handle();
    // check throws with the queued OpenSSL error whenever the call does not return 1.
    check(SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) == 1, "handshake");
    SSL_CTX_set_options(ctx, SSL_OP_NO_COMPRESSION);
    error_code ec;
    context.set_default_verify_paths(ec);
    if (ec) throw system_error(ec, "handshake");
    for (const auto& file : extra_ca_files) {
        context.load_verify_file(file, ec);
        if (ec) throw system_error(ec, "handshake");
    }
    context.set_verify_mode(asio::ssl::verify_peer);
    return context;
}

void TlsTransport::connect(const std::string& host, const std::string& port) {
    asio::ip::tcp::resolver resolver(io_);
    error_code ec;
    const auto endpoints =
        resolver.resolve(host, port, asio::ip::tcp::resolver::address_configured, ec);
    if (ec) throw system_error(ec, "resolve");
    asio::connect(stream_.next_layer(), endpoints, ec);
    if (ec) throw system_error(ec, "connect");
}

// OpenSSL checks the chain and the name during the handshake itself.
void TlsTransport::handshake(const std::string& host) {
    SSL* ssl = stream_.native_handle();
    stream_.set_verify_mode(asio::ssl::verify_peer);
    // An IP literal is matched against the certificate's IP entries and gets no SNI, because SNI
    // carries only host names.
    if (is_ip_address(host)) {
        check(X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1, "handshake");
    } else {
        // A wildcard must cover a whole label: "*.host.test" matches, but "w*.host.test" does not.
        SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        check(SSL_set1_host(ssl, host.c_str()) == 1, "handshake");
        check(SSL_set_tlsext_host_name(ssl, host.c_str()) == 1, "handshake");
    }
    error_code ec;
    stream_.handshake(asio::ssl::stream_base::client, ec);
    // After a handshake that reports success, the verify result is checked again. A failure there
    // is turned into a certificate-verify-failed error.
    if (!ec && SSL_get_verify_result(ssl) != X509_V_OK)
        ec = error_code(static_cast<int>(SSL_R_CERTIFICATE_VERIFY_FAILED),
                        asio::error::get_ssl_category());
    if (ec) throw system_error(ec, "handshake");
}

std::size_t TlsTransport::read_some(char* buffer, std::size_t size) {
    // A zero size returns 0 without blocking, and callers read that as end of stream.
    if (failed_ || size == 0) return 0;
    error_code ec;
    const std::size_t count = stream_.read_some(asio::buffer(buffer, size), ec);
    // Bytes read before an error are still returned; the next call returns 0.
    if (ec) failed_ = true;
    return count;
}

bool TlsTransport::write_all(const char* data, std::size_t size) {
    if (failed_) return false;
    error_code ec;
    // asio::write keeps writing until every byte is sent or an error occurs.
    asio::write(stream_, asio::buffer(data, size), ec);
    if (ec) failed_ = true;
    return !ec;
}

}  // namespace kit::net
