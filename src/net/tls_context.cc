/*
 * Builds the OpenSSL context for one side of the LAN transport: TLS 1.3 only, one suite, no
 * tickets or session cache, and an external pre-shared key. The client callback offers the key and
 * the server callback matches it by identity. The constructor stores `this` as the context's app
 * data, so the static callbacks find the object through of(). Both callbacks wrap the key in a
 * fresh session from psk_session, so the object must outlive every SSL made from native().
 */
#include "src/net/tls_context.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>

#include <cstring>

#include "src/base/exception.h"

namespace backup::net {

namespace {

// TLS_AES_256_GCM_SHA384 on the wire.
constexpr unsigned char kSuiteBytes[2] = {0x13, 0x02};

[[noreturn]] void setup_failed(const std::string& what) {
    STOWBOX_THROW_MSG(failed, 0, "the LAN transport cannot be set up: " + what);
}

}  // namespace

TlsContext::TlsContext(TlsRole role, const InstallationKey& organisation_key,
                       const rtl::U8String& organisation)
    : role_(role), psk_(derive_lan_psk(organisation_key)),
      identity_(lan_psk_identity(organisation)) {
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr);
    ctx_ = SSL_CTX_new(role == TlsRole::client ? TLS_client_method() : TLS_server_method());
    if (!ctx_) setup_failed("no context");
    // The callbacks receive only the SSL. of() follows it back to this pointer, which is why the
    // object can be neither copied nor moved.
    SSL_CTX_set_app_data(ctx_, this);
    if (SSL_CTX_set_min_proto_version(ctx_, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_max_proto_version(ctx_, TLS1_3_VERSION) != 1 ||
        SSL_CTX_set_ciphersuites(ctx_, kLanCipherSuite) != 1) {
        SSL_CTX_free(ctx_);
        setup_failed("no TLS 1.3 with its one suite");
    }
    // No resumption: every connection proves the key afresh, and a peer
    // that vanished mid-stream is no different from one that closed.
    SSL_CTX_set_options(ctx_, SSL_OP_NO_TICKET | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_OFF);
    // Partial writes let SSL_write_ex report fewer bytes than asked; the transport's write loop
    // sends the rest.
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_read_ahead(ctx_, 1);
    if (role == TlsRole::client) {
        SSL_CTX_set_psk_use_session_callback(ctx_, &TlsContext::use_psk);
    } else {
        // With zero tickets the server never issues a resumption ticket, so every handshake proves
        // the PSK again.
        SSL_CTX_set_num_tickets(ctx_, 0);
        SSL_CTX_set_psk_find_session_callback(ctx_, &TlsContext::find_psk);
    }
}

TlsContext::~TlsContext() {
    SSL_CTX_free(ctx_);
    OPENSSL_cleanse(psk_.data(), psk_.size());
}

const TlsContext& TlsContext::of(SSL* ssl) {
    return *static_cast<const TlsContext*>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
}

SSL_SESSION* TlsContext::psk_session(SSL* ssl) const {
    const SSL_CIPHER* suite = SSL_CIPHER_find(ssl, kSuiteBytes);
    // A null suite means this SSL cannot use it; the callers treat the resulting null session as
    // failure.
    SSL_SESSION* session = suite ? SSL_SESSION_new() : nullptr;
    if (!session) return nullptr;
    if (SSL_SESSION_set1_master_key(session, psk_.data(), psk_.size()) != 1 ||
        SSL_SESSION_set_cipher(session, suite) != 1 ||
        SSL_SESSION_set_protocol_version(session, TLS1_3_VERSION) != 1) {
        SSL_SESSION_free(session);
        return nullptr;
    }
    return session;
}

int TlsContext::use_psk(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* id_length,
                        SSL_SESSION** session) {
    const TlsContext& self = of(ssl);
    *session = nullptr;
    *id = nullptr;
    *id_length = 0;
    const SSL_CIPHER* suite = SSL_CIPHER_find(ssl, kSuiteBytes);
    // Asked again after a retry request for another hash: our key fits none.
    if (md && (!suite || SSL_CIPHER_get_handshake_digest(suite) != md)) return 1;
    *session = self.psk_session(ssl);
    if (!*session) return 0;
    *id = reinterpret_cast<const unsigned char*>(self.identity_.data());
    *id_length = self.identity_.size();
    return 1;
}

int TlsContext::find_psk(SSL* ssl, const unsigned char* id, size_t id_length,
                         SSL_SESSION** session) {
    const TlsContext& self = of(ssl);
    *session = nullptr;
    // Another organisation, or a stranger: no key, and without a certificate
    // the handshake fails.
    if (id_length != self.identity_.size() || std::memcmp(id, self.identity_.data(), id_length) != 0)
        return 1;
    *session = self.psk_session(ssl);
    return *session ? 1 : 0;
}

}  // namespace backup::net
