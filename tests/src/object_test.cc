/*
 * Checks the object envelope: encode turns a payload of at most one block into a 48-byte header
 * plus a padded, encrypted body, and decode checks it against the content id and cipher and
 * restores the bytes. The Envelope fixture's seal encodes into a kMaxEnvelope buffer, shrinks it
 * to the encoded length and parses the header, so tests refill the buffer before sealing again.
 * open decodes a copy, so one envelope can be opened repeatedly and then damaged. Header bytes
 * outside the tag, the compressed flag and LZMA properties, are edited directly to hand decode
 * streams that encode does not write.
 */
#include "src/store/object.h"

#include <gtest/gtest.h>
#include <lzma.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <random>
#include <vector>

#include "src/base/coding.h"
#include "src/crypto/sha.h"
#include "src/platform/interruption.h"
#include "src/store/lzma_codec.h"
#include "tests/src/random_bytes.h"

namespace backup {
namespace {

// Key bytes run seed, seed+1 and so on, so seed 1 for the fixture and seed 2 for the wrong-key
// check give different keys.
InstallationKey test_key(uint8_t seed) {
    InstallationKey k;
    for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
    return k;
}

// Repeats one short text line up to n bytes, giving input that compresses well.
std::vector<uint8_t> text_bytes(size_t n) {
    const std::string line = "the quick brown fox jumps over the lazy dog 0123456789\n";
    std::vector<uint8_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(line[i % line.size()]);
    return v;
}

class Envelope : public ::testing::Test {
  protected:
    RepoCipher cipher = derive_cipher(test_key(1));
    // Both buffers take the largest possible envelope, so neither encode nor decode can run out of
    // room.
    std::vector<uint8_t> envelope = std::vector<uint8_t>(kMaxEnvelope);
    std::vector<uint8_t> out = std::vector<uint8_t>(kMaxEnvelope);

    // n below 48 would not hold the header. The envelope is shrunk to n, which is why tests
    // reassign kMaxEnvelope before sealing again.
    ObjectHeader seal(const std::vector<uint8_t>& payload, const Id& id, bool compress,
                      uint64_t size) {
        size_t n = 0;
        EXPECT_EQ(
            encode(envelope.data(), payload.data(), payload.size(), size, cipher, id, compress, n),
            ok);
        EXPECT_GE(n, 48u);
        envelope.resize(n);
        return ObjectHeader::parse(envelope.data());
    }
    Status open(size_t wanted, const Id& id) {
        std::vector<uint8_t> scratch = envelope;  // decode decrypts in place
        return decode(out.data(), wanted, scratch.data(), scratch.size(), cipher, id);
    }
};

TEST_F(Envelope, HeaderFieldsForTheEdgePayloads) {
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        bool compress;
        uint8_t compressed, tried, pad;
        int64_t total;  // -1: only checked to be smaller than the payload
    };
    // Totals are the 48-byte header plus a body padded to 16: one byte pads 15 to reach 64, 1000
    // random bytes pad 8 to 1056 because compression is tried but not kept, and a full block needs
    // none (0x400030 = 48 + 0x400000).
    const Case cases[] = {
        {"empty", {}, false, 0, 0, 0, 48},
        {"empty, compress asked", {}, true, 0, 1, 0, 48},
        {"random, compress asked", test::random_bytes(1000, 7), true, 0, 1, 8, 48 + 1008},
        {"one byte", {0x41}, false, 0, 0, 15, 64},
        {"full block", test::random_bytes(kBlockSize, 3), false, 0, 0, 0, 0x400030},
        {"text, compressed", text_bytes(100000), true, 1, 1, 255, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        envelope.assign(kMaxEnvelope, 0);
        const Id id = sha256(c.payload.data(), c.payload.size());
        // 12345 has nothing to do with the payload, showing the header keeps whatever size the
        // caller passes.
        const ObjectHeader h = seal(c.payload, id, c.compress, 12345);
        EXPECT_EQ(envelope[0], 0);
        EXPECT_EQ(h.compressed, c.compressed);
        EXPECT_EQ(h.compress_tried, c.tried);
        EXPECT_EQ(h.size, 12345u);
        EXPECT_EQ(h.total_length, envelope.size());
        if (c.total >= 0) {
            EXPECT_EQ(h.pad, c.pad);
            EXPECT_EQ(static_cast<int64_t>(h.total_length), c.total);
        } else {
            // Compressed text must shrink below a quarter of its length. The properties byte
            // (2*5+0)*9+3 means pb 2, lp 0, lc 3 by the formula used further down, and the
            // dictionary of 0x20000 (131072) covers the 100000-byte payload.
            EXPECT_LT(h.total_length, c.payload.size() / 4);
            EXPECT_EQ(h.lzma_properties[0], (2 * 5 + 0) * 9 + 3);
            EXPECT_EQ(coding::get_u32(h.lzma_properties + 1), 0x20000u) << "follows the payload";
        }
        ASSERT_EQ(open(c.payload.size(), id), ok);
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), out.begin()));
    }
}

TEST_F(Envelope, APayloadLongerThanABlockIsRefusedBeforeTouchingTheBuffer) {
    const std::vector<uint8_t> payload(kBlockSize + 1, 0x41);
    envelope.assign(kMaxEnvelope, 0);
    // n starts at 7 so the later check proves a refused encode leaves the output length alone.
    size_t n = 7;
    for (bool compress : {false, true}) {
        const Status refused = encode(envelope.data(), payload.data(), payload.size(),
                                      payload.size(), cipher, sha256("x"), compress, n);
        EXPECT_EQ(refused, failed);
        EXPECT_NE(refused.message().find("longer than a block"), std::string::npos);
    }
    EXPECT_EQ(n, 7u);
    EXPECT_TRUE(std::all_of(envelope.begin(), envelope.end(), [](uint8_t b) { return b == 0; }));
}

TEST_F(Envelope, EmptyPayloadHasZeroTag) {
    const ObjectHeader h = seal({}, sha256("", 0), false, 0);
    EXPECT_EQ(h.tag, Block16{});
}

// Its zero tag holds for every id, so only the empty content's id may claim
// an envelope without a payload (an index rebuilt from envelopes relies on it).
TEST_F(Envelope, AnEmptyPayloadSealsOnlyTheIdOfEmptyContent) {
    const Id empty = sha256("", 0);
    seal({}, empty, false, 0);
    // With no body there is no last block, so the envelope start is passed in its place.
    EXPECT_TRUE(seals(envelope.data(), envelope.data(), envelope.size(), cipher, empty));
    EXPECT_FALSE(seals(envelope.data(), envelope.data(), envelope.size(), cipher, sha256("x")));
    envelope[8] = 1;  // a size for content that has none
    EXPECT_FALSE(seals(envelope.data(), envelope.data(), envelope.size(), cipher, empty));

    const std::vector<uint8_t> payload = text_bytes(100);
    const Id id = sha256(payload.data(), payload.size());
    envelope.assign(kMaxEnvelope, 0);
    seal(payload, id, false, payload.size());
    // Points at the final 16 bytes, the last padded block, which seals checks together with the
    // header.
    const uint8_t* last = envelope.data() + envelope.size() - 16;
    EXPECT_TRUE(seals(envelope.data(), last, envelope.size(), cipher, id));
    EXPECT_FALSE(seals(envelope.data(), last, envelope.size(), cipher, empty));
}

TEST_F(Envelope, PrefixDecodeOfStoredAndCompressedPayloads) {
    for (bool compress : {false, true}) {
        const std::vector<uint8_t> payload = text_bytes(50000);
        const Id id = sha256(payload.data(), payload.size());
        envelope.assign(kMaxEnvelope, 0);
        seal(payload, id, compress, payload.size());
        // A 100-byte prefix decodes for both stored and compressed bodies, without asking for the
        // rest.
        ASSERT_EQ(open(100, id), ok);
        EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 100, out.begin()));
        EXPECT_EQ(open(payload.size() + 1, id), failed) << "more than stored must fail";
    }
}

TEST_F(Envelope, WrongIdWrongKeyAndDamageFail) {
    const std::vector<uint8_t> payload = test::random_bytes(4096, 9);
    const Id id = sha256(payload.data(), payload.size());
    seal(payload, id, false, payload.size());
    const std::vector<uint8_t> good = envelope;

    // Each failure below starts from the same good envelope: a wrong id, a wrong key, one flipped
    // bit in the last block, the tag or the length field, or 16 bytes cut off.
    EXPECT_EQ(open(payload.size(), sha256("other")), failed);

    const RepoCipher other = derive_cipher(test_key(2));
    std::vector<uint8_t> scratch = good;
    EXPECT_EQ(decode(out.data(), payload.size(), scratch.data(), scratch.size(), other, id), failed);

    struct Damage {
        const char* what;
        size_t offset;  // byte to flip, or truncate when size_t(-1)
    };
    for (const Damage d : {Damage{"last block", good.size() - 1}, Damage{"tag", 20},
                           Damage{"length", 4}, Damage{"truncated", size_t(-1)}}) {
        envelope = good;
        // size_t(-1) can mark truncation because no real offset takes that value.
        if (d.offset == size_t(-1))
            envelope.resize(envelope.size() - 16);
        else
            envelope[d.offset] ^= 0x01;
        EXPECT_EQ(open(payload.size(), id), failed) << d.what;
    }
    // 47 bytes is one short of the header and must fail even when nothing is asked for.
    envelope.resize(47);
    EXPECT_EQ(open(0, id), failed) << "shorter than a header";
}

// Streams this program's encoder does not write today still open: another
// encoder's with an end marker, and ours from before the dictionary followed
// the payload (always 4 MiB).
TEST_F(Envelope, CompressedStreamsOfOtherEncodersAndOlderEnvelopesDecode) {
    const std::vector<uint8_t> payload = text_bytes(20000);
    const Id id = sha256(payload.data(), payload.size());
    struct Case {
        const char* what;
        lzma_vli filter;
        lzma_options_lzma options;
    };
    // Plain LZMA1 with preset 6 yields the stream with an end marker; fixed takes encode's own
    // options, asserted to use a 4 MiB dictionary.
    lzma_options_lzma preset6{};
    lzma_lzma_preset(&preset6, 6);
    lzma_options_lzma fixed = lzma::encoder_options();
    ASSERT_EQ(fixed.dict_size, 0x400000u);
    const Case cases[] = {{"end marker", LZMA_FILTER_LZMA1, preset6},
                          {"4 MiB dictionary", LZMA_FILTER_LZMA1EXT, fixed}};
    for (Case c : cases) {
        SCOPED_TRACE(c.what);
        // Raw streams carry no properties, so the five property bytes are rebuilt as
        // (pb*5+lp)*9+lc followed by the dictionary size.
        const lzma_filter filters[] = {{c.filter, &c.options}, {LZMA_VLI_UNKNOWN, nullptr}};
        // A buffer of the payload's size is enough because the repeated text compresses well.
        std::vector<uint8_t> stream(payload.size());
        size_t stream_length = 0;
        ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, payload.data(), payload.size(),
                                         stream.data(), &stream_length, stream.size()),
                  LZMA_OK);
        const lzma_options_lzma& opt = c.options;
        uint8_t props[5] = {static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc)};
        coding::put_u32(props + 1, opt.dict_size);
        stream.resize(stream_length);

        envelope.assign(kMaxEnvelope, 0);
        // Sealed as stored data so encode leaves the stream unchanged; setting flag byte 1 and
        // copying the properties to offset 32 then makes decode treat it as compressed.
        seal(stream, id, false, payload.size());
        envelope[1] = 1;  // the header is not covered by the tag
        std::copy(props, props + 5, envelope.begin() + 32);
        ASSERT_EQ(open(payload.size(), id), ok);
        EXPECT_TRUE(std::equal(payload.begin(), payload.end(), out.begin()));
    }
}

// The probe decides before any level-9 pass (which asks for interruptions
// between its pieces): what it finds incompressible is stored as is and
// never goes through the full encoder; what compresses does.
TEST_F(Envelope, ThePayloadsTheProbeFindsIncompressibleAreStoredAsIsWithoutTheFullPass) {
    std::vector<uint8_t> random_then_text = test::random_bytes(kBlockSize, 5);
    const std::vector<uint8_t> text = text_bytes(kBlockSize / 2);
    // Only the second half is text, and the block must still end up compressed.
    std::copy(text.begin(), text.end(), random_then_text.begin() + kBlockSize / 2);
    struct Case {
        const char* what;
        std::vector<uint8_t> payload;
        bool compressed;
    };
    const Case cases[] = {
        {"a random block", test::random_bytes(kBlockSize, 4), false},
        {"a small random payload", test::random_bytes(3000, 6), false},
        {"a text block", text_bytes(kBlockSize), true},
        {"random, then text", random_then_text, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int asked = 0;
        // The callback only counts polls: asked only grows from 0, so it always answers false and
        // never interrupts.
        const InterruptionScope counting([&] { return ++asked < 0; });
        envelope.assign(kMaxEnvelope, 0);
        const Id id = sha256(c.payload.data(), c.payload.size());
        const ObjectHeader h = seal(c.payload, id, true, c.payload.size());
        EXPECT_EQ(h.compress_tried, 1);
        EXPECT_EQ(h.compressed, c.compressed ? 1 : 0);
        // Any poll means the full level-9 encoder ran, which must happen exactly for the cases
        // that end up compressed.
        EXPECT_EQ(asked > 0, c.compressed) << "the full encoder ran " << asked << " pieces";
        ASSERT_EQ(open(c.payload.size(), id), ok);
        EXPECT_TRUE(std::equal(c.payload.begin(), c.payload.end(), out.begin()));
    }
}

TEST_F(Envelope, DamagedDictionarySizeNeitherFailsNorReservesGigabytes) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers reserve more address space than the limit below";
#endif
    const std::vector<uint8_t> payload = text_bytes(20000);
    const Id id = sha256(payload.data(), payload.size());
    seal(payload, id, true, payload.size());
    ASSERT_EQ(envelope[1], 1);
    // Offset 33 is the dictionary size, behind the pb/lp/lc byte at 32.
    coding::put_u32(envelope.data() + 33, 0xfffffff0);  // the header is not covered by the tag
    // In a child with 1 GiB of address space, so a 4 GiB reservation fails.
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The limit applies only in the child, so the test process keeps its address space.
        const rlimit limit{1u << 30, 1u << 30};
        setrlimit(RLIMIT_AS, &limit);
        const bool same = open(payload.size(), id) == ok &&
                          std::equal(payload.begin(), payload.end(), out.begin());
        // _exit skips gtest and static teardown in the forked copy; only the exit code carries the
        // result.
        _exit(same ? 0 : 1);
    }
    int status = 0;
    // A crash or a failed or wrong decode in the child both show up as something other than a
    // normal exit with 0.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(RepoCipherTest, DerivationSplitsTheSha512Digest) {
    const InstallationKey key = test_key(0);
    // The digest input is the key bytes followed by kKeySalt, hashed once with SHA-512.
    std::vector<uint8_t> input(key.begin(), key.end());
    input.insert(input.end(), kKeySalt.begin(), kKeySalt.end());
    const auto d = sha512(input.data(), input.size());
    const RepoCipher c = derive_cipher(key);
    EXPECT_TRUE(std::equal(c.mask.begin(), c.mask.end(), d.begin()));
    EXPECT_TRUE(std::equal(c.catalogue_key.begin(), c.catalogue_key.end(), d.begin()));
}

}  // namespace
}  // namespace backup
