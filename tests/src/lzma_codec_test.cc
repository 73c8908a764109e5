// The object compressor: its output must stay byte for byte what stored
// envelopes were written with, and a stop must end it within one piece.
#include "src/store/lzma_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/base/hex.h"
#include "src/crypto/sha.h"
#include "src/platform/interruption.h"
#include "src/store/encoder_budget.h"
#include "tests/src/random_bytes.h"

namespace backup {
namespace {

// Words drawn at random: compressible, yet slow for the match finder.
std::vector<uint8_t> word_soup(size_t n, unsigned seed) {
    static const char* const words[] = {"alpha ", "bravo ", "charlie ", "delta\n", "echo ",
                                        "fox ",   "golf\t", "hotel ",   "india ",  "juliet "};
    std::mt19937 gen(seed);
    std::vector<uint8_t> v;
    v.reserve(n);
    while (v.size() < n) {
        const std::string w = words[gen() % 10];
        for (char c : w)
            if (v.size() < n) v.push_back(static_cast<uint8_t>(c));
        if (gen() % 7 == 0 && v.size() < n) v.push_back(static_cast<uint8_t>(gen()));
    }
    return v;
}

struct Packed {
    lzma::Result result;
    std::vector<uint8_t> bytes;
    std::string properties;
};

Packed pack(const std::vector<uint8_t>& in, size_t room) {
    Packed p{lzma::Result::error, std::vector<uint8_t>(room), ""};
    size_t length = room;
    uint8_t props[lzma::kPropertiesSize] = {};
    p.result = lzma::compress(in.data(), in.size(), p.bytes.data(), length, props);
    p.bytes.resize(p.result == lzma::Result::ok ? length : 0);
    p.properties = hex_lower(props, sizeof props);
    return p;
}

// Digests of what the one-call encoder produced before compression went in
// pieces: stored envelopes and peers depend on these exact bytes.
TEST(LzmaCodec, OutputIsByteForByteTheOneCallEncoders) {
    struct Case {
        const char* name;
        std::vector<uint8_t> in;
        const char* digest;
        size_t length;
    };
    const Case cases[] = {
        {"4 MiB of words", word_soup(0x400000, 1),
         "c121749c71b5b67ce916f136dbd1848449346902c1f13b0cf8126199981c4a59", 618774},
        {"100 kB of words", word_soup(100000, 2),
         "9802b3edb4f1a040747fb1a19f76d341be81b5d9b4e834c195cedf59d39e916b", 16458},
        {"one byte", {0x41}, "090bf0abc2ee0fab7e90ee76025468db8fd07d686279857a841190c5a31461b1", 6},
        {"64 kB random", test::random_bytes(65536, 3),
         "c170e7fced923aba4f2a465ff442032730653b27479812f9267f48ebf1f19111", 66468},
        {"4 MiB of zeros", std::vector<uint8_t>(0x400000, 0),
         "566a1cffd735d278372bd6c04d62dbcacd4bac7d77eb3b06977d127ae2e5bf20", 662},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Packed p = pack(c.in, c.in.size() + 1024);
        ASSERT_EQ(p.result, lzma::Result::ok);
        EXPECT_EQ(p.properties, "5d00004000");
        const Id digest = sha256(p.bytes.data(), p.bytes.size());
        EXPECT_EQ(hex_lower(digest.data(), 32), c.digest);
        EXPECT_EQ(p.bytes.size(), c.length);
        std::vector<uint8_t> back(c.in.size());
        uint8_t props[lzma::kPropertiesSize] = {0x5d, 0, 0, 0x40, 0};
        ASSERT_TRUE(
            lzma::decompress(p.bytes.data(), p.bytes.size(), back.data(), back.size(), props));
        EXPECT_EQ(back, c.in);
    }
}

TEST(LzmaCodec, AnOutputWithoutRoomDoesNotFit) {
    EXPECT_EQ(pack(test::random_bytes(65536, 3), 65535).result, lzma::Result::does_not_fit);
}

// A stop must not wait for the end of a 4 MiB block: the compressor asks
// between pieces and gives up at the first interruption it sees.
TEST(LzmaCodec, AnInterruptionEndsTheBlockWithinAPiece) {
    const std::vector<uint8_t> block = word_soup(0x400000, 1);
    for (const int stop_at : {1, 2, 40}) {
        SCOPED_TRACE(stop_at);
        int asked = 0;
        const InterruptionScope scope([&] { return ++asked >= stop_at; });
        EXPECT_EQ(pack(block, block.size()).result, lzma::Result::stopped);
        EXPECT_EQ(asked, stop_at);
    }
    const std::vector<uint8_t> mebibyte(block.begin(), block.begin() + 0x100000);
    int asked = 0;
    const InterruptionScope never([&] { return ++asked < 0; });
    EXPECT_EQ(pack(mebibyte, mebibyte.size()).result, lzma::Result::ok);
    EXPECT_GE(asked, 16) << "asked once per 64 KiB of input at least";
}

// Compressions are let in while their memory fits the budget, always at
// least one; eight threads never have more than that inside at once.
TEST(EncoderBudgetTest, LetsInWhatFitsAndAtLeastOne) {
    EXPECT_GT(lzma::encoder_memory(), uint64_t{4} << 20);  // the dictionary and more
    EXPECT_EQ(lzma::EncoderBudget(100, 40).allowed(), 2u);
    EXPECT_EQ(lzma::EncoderBudget(10, 40).allowed(), 1u);
    EXPECT_GE(lzma::encoder_budget().allowed(), 1u);

    lzma::EncoderBudget budget(100, 40);
    std::atomic<unsigned> inside{0}, most{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([&] {
            for (int round = 0; round < 200; ++round) {
                const lzma::EncoderBudget::Ticket ticket(budget);
                const unsigned now = ++inside;
                unsigned seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
                std::this_thread::yield();
                --inside;
            }
        });
    for (std::thread& t : threads) t.join();
    EXPECT_LE(most.load(), 2u);
}

}  // namespace
}  // namespace backup
