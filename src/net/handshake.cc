/*
 * Runs the challenge-response handshake. Challenges come from hashed system randomness, and
 * answers are the challenge enciphered with AES-256 and then hashed with SHA-256. The client and
 * server functions take the same steps in mirrored order, so each read on one side meets a write
 * on the other. Identities are exchanged only after both answers were checked.
 */
#include "src/net/handshake.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <memory>

#include "src/base/exception.h"
#include "src/crypto/sha.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"

namespace backup::net {

namespace {

// The module and line an authentication failure reports, as every other
// installation reports it.
constexpr const char* kModule = "src\\net";
constexpr int32_t kAuthFailedLine = 501;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// Padding is off, so one 16-byte update must yield exactly 16 bytes; any other count is treated as
// failure.
void encrypt_block(EVP_CIPHER_CTX* ctx, const uint8_t* in, uint8_t* out) {
    int n = 0;
    if (EVP_EncryptUpdate(ctx, out, &n, in, 16) != 1 || n != 16)
        STOWBOX_THROW_MSG(failed, 0, "the challenge cannot be enciphered (AES block)");
}

Challenge read_challenge(NetConnection& c) {
    Challenge challenge;
    c.read_exact(challenge.data(), challenge.size());
    return challenge;
}

// Flushes so the bytes leave any buffer before this side blocks reading the peer's reply.
void send(NetConnection& c, const Challenge& bytes) {
    c.write(bytes.data(), bytes.size());
    c.flush();
}

void check_answer(NetConnection& c, const Challenge& expected, const Challenge& answer) {
    // CRYPTO_memcmp takes the same time whichever bytes differ; on a mismatch the connection is
    // aborted before the throw.
    if (CRYPTO_memcmp(expected.data(), answer.data(), expected.size()) == 0) return;
    c.abort();
    throw Exception(auth_failed, 0, kModule, kAuthFailedLine);
}

// Each side sends its own identity first, then reads the peer's.
void exchange_identities(NetConnection& c, const Credentials& credentials) {
    write_text(c, credentials.machine.view());
    c.flush();
    c.set_peer_identity(read_text(c));
}

}  // namespace

Challenge make_challenge() {
    uint8_t randomness[160];
    if (RAND_bytes(randomness, sizeof randomness) != 1)
        STOWBOX_THROW_MSG(failed, 0, "no random bytes from the system for a challenge");
    const auto digest = sha512(randomness, sizeof randomness);
    // Wipes the raw randomness from the stack once hashed; only 32 of the 64 digest bytes are
    // kept.
    OPENSSL_cleanse(randomness, sizeof randomness);
    Challenge challenge;
    std::copy_n(digest.begin(), challenge.size(), challenge.begin());
    return challenge;
}

Challenge challenge_response(const InstallationKey& key, const Challenge& challenge) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx ||
        EVP_EncryptInit_ex2(ctx.get(), EVP_aes_256_ecb(), key.data(), nullptr, nullptr) != 1)
        STOWBOX_THROW_MSG(failed, 0, "the installation key cannot be set up (AES-256)");
    // ECB with no IV and no padding: each 16-byte half is enciphered on its own, and the 32 bytes
    // are hashed.
    EVP_CIPHER_CTX_set_padding(ctx.get(), 0);
    uint8_t encrypted[32];
    encrypt_block(ctx.get(), challenge.data(), encrypted);
    encrypt_block(ctx.get(), challenge.data() + 16, encrypted + 16);
    const Id digest = sha256(encrypted, sizeof encrypted);
    Challenge response;
    std::copy_n(digest.bytes.begin(), response.size(), response.begin());
    return response;
}

void client_handshake(NetConnection& c, const Credentials& credentials) {
    const Challenge mine = make_challenge();
    send(c, mine);
    // The client sends its own challenge, reads and checks the server's answer, and only then
    // reads the server's challenge and answers it.
    check_answer(c, challenge_response(credentials.key, mine), read_challenge(c));
    send(c, challenge_response(credentials.key, read_challenge(c)));
    exchange_identities(c, credentials);
}

void server_handshake(NetConnection& c, const Credentials& credentials) {
    // The server mirrors the client: it answers the client's challenge first, then sends its own
    // and checks the reply.
    send(c, challenge_response(credentials.key, read_challenge(c)));
    const Challenge mine = make_challenge();
    send(c, mine);
    check_answer(c, challenge_response(credentials.key, mine), read_challenge(c));
    exchange_identities(c, credentials);
}

}  // namespace backup::net
