// A throw-away signing key made by the test: the publisher's side of the
// installer signature.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace backup::test {

// Throws from the constructor if key generation fails, so every object holds a usable key.
class SigningKey {
  public:
    // "EC" (P-256, signing SHA-256 digests) or "ED25519".
    explicit SigningKey(const std::string& type = "EC")
        : key_(type == "EC" ? EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256")
                            : EVP_PKEY_Q_keygen(nullptr, nullptr, type.c_str()),
               EVP_PKEY_free),
          digest_(type == "EC" ? EVP_sha256() : nullptr) {
        // `EVP_PKEY_Q_keygen` returns null on failure, for instance for a type OpenSSL does not
        // know.
        if (!key_) throw std::runtime_error("key generation failed");
    }

    // Returns the public half as PEM text. A verifier is given this text as the publisher's key.
    std::string public_pem() const {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
        PEM_write_bio_PUBKEY(bio.get(), key_.get());
        char* data = nullptr;
        // The memory BIO still owns `data`, so the text is copied into a string before the BIO is
        // freed at return.
        const long size = BIO_get_mem_data(bio.get(), &data);
        return std::string(data, static_cast<size_t>(size));
    }

    // Returns the raw signature bytes. For EC this is a DER-encoded ECDSA signature over the
    // message's SHA-256 digest. For Ed25519 the signature is taken over the message itself.
    std::string sign(const std::string& message) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(),
                                                                    EVP_MD_CTX_free);
        // The first `EVP_DigestSign` call, with a null output, only sets `size` to the largest
        // signature length.
        size_t size = 0;
        const auto* data = reinterpret_cast<const unsigned char*>(message.data());
        // Signing is done in one shot with `EVP_DigestSign`, never with update calls, because
        // Ed25519 keys accept only the one-shot form.
        if (EVP_DigestSignInit(ctx.get(), nullptr, digest_, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(ctx.get(), nullptr, &size, data, message.size()) != 1) {
            throw std::runtime_error("signing failed");
        }
        std::string signature(size, '\0');
        EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &size, data,
                       message.size());
        // An ECDSA signature can be shorter than the length first reported, so the string is cut
        // to the length actually written.
        signature.resize(size);
        return signature;
    }

  private:
    // Owns the key and frees it with `EVP_PKEY_free`. Copying a `SigningKey` is therefore not
    // possible.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
    // SHA-256 for EC keys. Null for Ed25519, which takes no separate digest.
    const EVP_MD* digest_;
};

}  // namespace backup::test
