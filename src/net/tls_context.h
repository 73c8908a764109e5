// The TLS 1.3 setting of the LAN transport: one cipher suite, an external
// pre-shared key from the organisation key (lan_psk.h), key exchange with
// (EC)DHE on top of it for forward secrecy, no certificates, no tickets.
// Shared by every connection of one side; OpenSSL's context is thread-safe
// for making connections.
#pragma once

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "rtl/tstring.h"
#include "src/crypto/repo_cipher.h"
#include "src/net/lan_psk.h"

namespace backup::net {

enum class TlsRole { client, server };

// The one suite: the PSK's binder uses its hash, so both sides must agree.
inline constexpr char kLanCipherSuite[] = "TLS_AES_256_GCM_SHA384";

class TlsContext {
  public:
    // Raises Exception failed when OpenSSL cannot set the context up.
    TlsContext(TlsRole role, const InstallationKey& organisation_key,
               const rtl::U8String& organisation);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    TlsRole role() const { return role_; }
    SSL_CTX* native() const { return ctx_; }

  private:
    static int use_psk(SSL* ssl, const EVP_MD* md, const unsigned char** id, size_t* id_length,
                       SSL_SESSION** session);
    static int find_psk(SSL* ssl, const unsigned char* id, size_t id_length,
                        SSL_SESSION** session);
    static const TlsContext& of(SSL* ssl);
    // A session carrying the PSK for the one suite; null when OpenSSL fails.
    SSL_SESSION* psk_session(SSL* ssl) const;

    TlsRole role_;
    LanPsk psk_;
    std::string identity_;
    SSL_CTX* ctx_ = nullptr;
};

}  // namespace backup::net
