// Fuzzes the envelope decoder. The first input byte chooses how the rest is
// used: raw (a stored envelope as found on disk), or sealed, where the rest
// is a header followed by the plain payload, which the target encrypts and
// tags as the writer would, so the fuzzer reaches the LZMA decoder and the
// payload checks behind the tag. Bytes 1..3 give how much is wanted back.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "src/base/coding.h"
#include "src/crypto/repo_cipher.h"
#include "src/store/object.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace backup;

constexpr size_t kPrefix = 4;

const RepoCipher& fuzz_cipher() {
    static const RepoCipher cipher = [] {
        InstallationKey key;
        for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(1 + i);
        return derive_cipher(key);
    }();
    return cipher;
}

Id fuzz_id() {
    Id id;
    for (size_t i = 0; i < id.bytes.size(); ++i) id.bytes[i] = static_cast<uint8_t>(0xa0 ^ i);
    return id;
}

// Encrypts the plain payload behind the header in place and sets the fields
// the writer derives from it; `keep_pad` leaves the input's pad byte.
void seal(std::vector<uint8_t>& envelope, bool keep_pad) {
    const RepoCipher& cipher = fuzz_cipher();
    const Id id = fuzz_id();
    const size_t plain = envelope.size() - kHeaderSize;
    const size_t padded = (plain + 15) / 16 * 16;
    envelope.resize(kHeaderSize + padded, 0);
    Block16 iv;
    for (size_t i = 0; i < 16; ++i) iv[i] = static_cast<uint8_t>(cipher.mask[i] ^ id.bytes[i]);
    const Block16 chaining =
        cipher.encrypt_cbc(iv, envelope.data() + kHeaderSize, plain, envelope.data() + kHeaderSize);
    for (size_t i = 0; i < 16; ++i)
        envelope[16 + i] = static_cast<uint8_t>(chaining[i] ^ cipher.mask[i] ^ id.bytes[i]);
    if (!keep_pad) envelope[3] = static_cast<uint8_t>(padded - plain);
    coding::put_u32(envelope.data() + 4, static_cast<uint32_t>(envelope.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    fuzz::scratch_dir();
    if (size < kPrefix) return 0;
    const uint8_t mode = bytes[0];
    const size_t wanted = std::min<size_t>(
        bytes[1] | bytes[2] << 8 | static_cast<size_t>(bytes[3]) << 16, kBlockSize);
    std::vector<uint8_t> envelope(bytes + kPrefix, bytes + size);
    if (envelope.size() > kMaxEnvelope) return 0;
    const bool sealed = (mode & 1) != 0 && envelope.size() >= kHeaderSize;
    std::vector<uint8_t> plain;
    if (sealed) {
        plain.assign(envelope.begin() + kHeaderSize, envelope.end());
        seal(envelope, (mode & 2) != 0);
    }
    std::vector<uint8_t> out(wanted);
    const bool stored_as_is = sealed && envelope[1] == 0;
    const Status result =
        decode(out.data(), wanted, envelope.data(), envelope.size(), fuzz_cipher(), fuzz_id());
    // A sealed, uncompressed payload must come back as it went in.
    if (result == 0 && stored_as_is && (mode & 2) == 0 &&
        (wanted > plain.size() ||
         (wanted > 0 && std::memcmp(out.data(), plain.data(), wanted) != 0)))
        std::abort();
    return 0;
}
