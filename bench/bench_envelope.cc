// Envelope throughput beside what OpenSSL alone does with the same bytes.
#include <openssl/evp.h>

#include <random>
#include <vector>

#include "bench/ratio_reporter.h"
#include "src/crypto/sha.h"
#include "src/store/object.h"

namespace {

using namespace backup;

// Random bytes filled eight at a time from a generator seeded 1, so every run gets the same block;
// kBlockSize must be a multiple of 8.
std::vector<uint8_t> random_block() {
    std::vector<uint8_t> v(kBlockSize);
    std::mt19937_64 gen(1);
    for (size_t i = 0; i < v.size(); i += 8) {
        const uint64_t x = gen();
        std::memcpy(&v[i], &x, 8);
    }
    return v;
}

// Repeated words from a generator seeded 2, the compressible input; the last word is cut off at
// the block's end.
std::vector<uint8_t> text_block() {
    std::vector<uint8_t> v(kBlockSize);
    std::mt19937 gen(2);
    static const char* words[] = {"backup ", "stowbox ", "repository ", "catalogue ", "envelope ",
                                  "block ",  "index ",   "the ",        "of ",        "\n"};
    for (size_t i = 0; i < v.size();) {
        for (const char* c = words[gen() % 10]; *c && i < v.size(); ++c)
            v[i++] = static_cast<uint8_t>(*c);
    }
    return v;
}

// Derived on first call and kept in a function-local static, so the timed loops reuse it instead
// of deriving it each time.
const RepoCipher& cipher() {
    static const RepoCipher c = derive_cipher(InstallationKey{1, 2, 3});
    return c;
}

// Ceiling: SHA-256 of the block, then AES-256-CBC over it, OpenSSL alone.
void BM_Ceiling_Sha256_AesEncrypt(benchmark::State& state) {
    std::vector<uint8_t> data = random_block(), out(kBlockSize + 16);
    const uint8_t key[32] = {1}, iv[16] = {2};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex2(ctx, EVP_aes_256_cbc(), key, iv, nullptr);
    // With padding off the output is as long as the input, and one update call covers the whole
    // block.
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        benchmark::DoNotOptimize(sha256(data.data(), data.size()));
        int n = 0;
        // Re-initialising with only the IV restarts CBC from the same IV, so each iteration
        // encrypts the block as the first did.
        EVP_EncryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
        EVP_EncryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * kBlockSize);
}

void BM_Ceiling_AesDecrypt_Sha256(benchmark::State& state) {
    std::vector<uint8_t> data = random_block(), out(kBlockSize + 16);
    const uint8_t key[32] = {1}, iv[16] = {2};
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // Random bytes serve as ciphertext: with padding off, no byte pattern is rejected.
    EVP_DecryptInit_ex2(ctx, EVP_aes_256_cbc(), key, iv, nullptr);
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    for (auto _ : state) {
        int n = 0;
        EVP_DecryptInit_ex2(ctx, nullptr, nullptr, iv, nullptr);
        EVP_DecryptUpdate(ctx, out.data(), &n, data.data(), static_cast<int>(data.size()));
        // Decrypt then hash, the order BM_Envelope_DecodeAndVerify follows.
        benchmark::DoNotOptimize(sha256(out.data(), kBlockSize));
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetBytesProcessed(state.iterations() * kBlockSize);
}

// Storing a block: its id, then the envelope.
void BM_Envelope_HashAndEncode(benchmark::State& state) {
    const std::vector<uint8_t> data = random_block();
    std::vector<uint8_t> envelope(kMaxEnvelope);
    size_t n = 0;
    for (auto _ : state) {
        const Id id = sha256(data.data(), data.size());
        // The eighth argument is false here; BM_Envelope_EncodeCompressedText passes true.
        benchmark::DoNotOptimize(
            encode(envelope.data(), data.data(), data.size(), data.size(), cipher(), id, false, n));
    }
    state.SetBytesProcessed(state.iterations() * kBlockSize);
}

// Reading a block back: the envelope, then the check of its content against the id.
void BM_Envelope_DecodeAndVerify(benchmark::State& state) {
    const std::vector<uint8_t> data = random_block();
    const Id id = sha256(data.data(), data.size());
    std::vector<uint8_t> sealed(kMaxEnvelope), scratch(kMaxEnvelope), out(kBlockSize);
    size_t n = 0;
    if (encode(sealed.data(), data.data(), data.size(), data.size(), cipher(), id, false, n) != ok)
        return state.SkipWithError("encode failed");
    for (auto _ : state) {
        // Each iteration decodes from a fresh copy of the sealed bytes, and the copy is kept out
        // of the timing.
        state.PauseTiming();
        std::memcpy(scratch.data(), sealed.data(), n);
        state.ResumeTiming();
        if (decode(out.data(), kBlockSize, scratch.data(), n, cipher(), id) != ok)
            state.SkipWithError("decode");
        if (sha256(out.data(), kBlockSize) != id) state.SkipWithError("verify");
    }
    state.SetBytesProcessed(state.iterations() * kBlockSize);
}

void BM_Envelope_EncodeCompressedText(benchmark::State& state) {
    const std::vector<uint8_t> data = text_block();
    std::vector<uint8_t> envelope(kMaxEnvelope);
    const Id id = sha256(data.data(), data.size());
    size_t n = 0;
    for (auto _ : state)
        if (encode(envelope.data(), data.data(), data.size(), data.size(), cipher(), id, true, n) !=
            ok)
            return state.SkipWithError("encode failed");
    state.SetBytesProcessed(state.iterations() * kBlockSize);
    // Uses the last encode's size, e.g. an envelope a quarter of kBlockSize reports 0.25.
    state.counters["ratio"] = static_cast<double>(n) / kBlockSize;
}

BENCHMARK(BM_Ceiling_Sha256_AesEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope_HashAndEncode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Ceiling_AesDecrypt_Sha256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Envelope_DecodeAndVerify)->Unit(benchmark::kMillisecond);
// Fixed at three iterations rather than left to the library.
BENCHMARK(BM_Envelope_EncodeCompressedText)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Each pair names an envelope bench and its OpenSSL-only ceiling.
    return bench::run(argc, argv,
                      {{"BM_Envelope_HashAndEncode", "BM_Ceiling_Sha256_AesEncrypt"},
                       {"BM_Envelope_DecodeAndVerify", "BM_Ceiling_AesDecrypt_Sha256"}});
}
