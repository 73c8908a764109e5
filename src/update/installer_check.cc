/*
 * Decides whether a downloaded installer may start. file_sha256_hex hashes the file in 64 KiB
 * pieces, and installer_digest_matches compares that digest with the descriptor's.
 * installer_signature_valid parses the PEM public key, reads the detached signature and picks one
 * of two OpenSSL paths by key type: Edwards keys take the whole file in one EVP_DigestVerify call,
 * and other keys stream it through SHA-256.
 */
#include "src/update/installer_check.h"

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "src/crypto/sha.h"

namespace backup {
namespace {

constexpr size_t kPieceSize = 65536;

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

std::optional<std::string> read_whole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(std::istreambuf_iterator<char>(in), {});
    // bad() flags a read error; reaching end of file sets only eofbit and failbit, so a complete
    // read still returns the content.
    if (in.bad()) return std::nullopt;
    return content;
}

PkeyPtr read_public_key(const std::string& pem) {
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(
        BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    if (!bio) return PkeyPtr(nullptr, EVP_PKEY_free);
    return PkeyPtr(PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
}

// Edwards keys sign the message itself, in one piece.
bool one_shot_key(const EVP_PKEY* key) {
    return EVP_PKEY_is_a(key, "ED25519") || EVP_PKEY_is_a(key, "ED448");
}

bool verify_one_shot(EVP_MD_CTX* ctx, EVP_PKEY* key, const std::string& path,
                     const std::string& signature) {
    const std::optional<std::string> content = read_whole(path);
    if (!content) return false;
    // The digest argument stays null because OpenSSL's Ed25519 and Ed448 verification takes no
    // separate digest.
    if (EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, key) != 1) return false;
    return EVP_DigestVerify(
               ctx, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
               reinterpret_cast<const unsigned char*>(content->data()), content->size()) == 1;
}

bool verify_streamed(EVP_MD_CTX* ctx, EVP_PKEY* key, const std::string& path,
                     const std::string& signature) {
    std::ifstream in(path, std::ios::binary);
    if (!in || EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) != 1) return false;
    std::vector<char> piece(kPieceSize);
    // The last read hits end of file and may bring fewer than kPieceSize bytes; gcount says how
    // many arrived, and the stream then tests false, ending the loop.
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        if (in.gcount() > 0 &&
            EVP_DigestVerifyUpdate(ctx, piece.data(), static_cast<size_t>(in.gcount())) != 1) {
            return false;
        }
    }
    if (in.bad()) return false;
    return EVP_DigestVerifyFinal(ctx, reinterpret_cast<const unsigned char*>(signature.data()),
                                 signature.size()) == 1;
}

}  // namespace

std::string file_sha256_hex(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    Sha256 hash;
    std::vector<char> piece(kPieceSize);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        hash.update(piece.data(), static_cast<size_t>(in.gcount()));
    }
    if (in.bad()) return {};
    return to_hex(hash.finish());
}

bool installer_digest_matches(const std::string& path, const std::string& expected) {
    const std::string actual = file_sha256_hex(path);
    // The computed digest is always lower case, so only expected is folded. An unreadable file
    // gives an empty digest, which never matches, and the length check keeps std::equal from
    // reading past the end of expected.
    return !actual.empty() && actual.size() == expected.size() &&
           std::equal(actual.begin(), actual.end(), expected.begin(), [](char a, char b) {
               return a == std::tolower(static_cast<unsigned char>(b));
           });
}

bool installer_signature_valid(const std::string& path, const std::string& signature_path,
                               const std::string& public_key_pem) {
    if (public_key_pem.empty()) return false;
    const PkeyPtr key = read_public_key(public_key_pem);
    const std::optional<std::string> signature = read_whole(signature_path);
    // An unreadable key, a missing signature file or an empty one all refuse before any
    // verification.
    if (!key || !signature || signature->empty()) return false;
    const MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    if (!ctx) return false;
    return one_shot_key(key.get()) ? verify_one_shot(ctx.get(), key.get(), path, *signature)
                                   : verify_streamed(ctx.get(), key.get(), path, *signature);
}

}  // namespace backup
