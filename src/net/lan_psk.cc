/*
 * Derives the LAN transport's pre-shared key from the organisation key with OpenSSL's HKDF, and
 * forms the identity string a client offers.
 */
#include "src/net/lan_psk.h"

#include <openssl/core_names.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <memory>

#include "src/base/exception.h"

namespace backup::net {

namespace {

struct KdfFree {
    void operator()(EVP_KDF* kdf) const { EVP_KDF_free(kdf); }
};
struct KdfContextFree {
    void operator()(EVP_KDF_CTX* ctx) const { EVP_KDF_CTX_free(ctx); }
};

}  // namespace

LanPsk derive_lan_psk(const InstallationKey& organisation_key) {
    const std::unique_ptr<EVP_KDF, KdfFree> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    // A failed fetch leaves ctx null; both failures are reported by the single check after the
    // parameters are built.
    const std::unique_ptr<EVP_KDF_CTX, KdfContextFree> ctx(kdf ? EVP_KDF_CTX_new(kdf.get())
                                                               : nullptr);
    // This is a writable array because OSSL_PARAM takes char*; a size of 0 lets OpenSSL take the
    // length from the terminating zero.
    char digest[] = "SHA256";
    // OSSL_PARAM takes non-const pointers; nothing is written through them.
    auto* key = const_cast<uint8_t*>(organisation_key.data());
    // The label is copied so that its data can be passed as the non-const buffer the octet-string
    // parameter takes.
    std::string label(kLanPskLabel);
    const OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, key, organisation_key.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO, label.data(), label.size()),
        OSSL_PARAM_construct_end(),
    };
    // Zero-initialised; on success EVP_KDF_derive fills all 32 bytes, and on failure the code
    // throws instead of returning it.
    LanPsk psk{};
    if (!ctx || EVP_KDF_derive(ctx.get(), psk.data(), psk.size(), params) != 1)
        STOWBOX_THROW_MSG(failed, 0, "the LAN key cannot be derived (HKDF-SHA-256)");
    return psk;
}

std::string lan_psk_identity(const rtl::U8String& organisation) {
    return "stowbox/" + std::string(organisation.view());
}

}  // namespace backup::net
