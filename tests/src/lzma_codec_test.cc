// The object compressor: a full block compresses byte for byte as stored
// envelopes were written, every stored stream still decodes, the dictionary
// follows the payload, and a stop ends it within one piece.
#include "src/store/lzma_codec.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "src/base/coding.h"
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
    uint8_t props[lzma::kPropertiesSize] = {};
};

Packed pack(const std::vector<uint8_t>& in, size_t room) {
    Packed p{lzma::Result::error, std::vector<uint8_t>(room), ""};
    size_t length = room;
    p.result = lzma::compress(in.data(), in.size(), p.bytes.data(), length, p.props);
    p.bytes.resize(p.result == lzma::Result::ok ? length : 0);
    p.properties = hex_lower(p.props, sizeof p.props);
    return p;
}

// The stream as envelopes were compressed before the dictionary followed
// the payload: always 4 MiB.
std::vector<uint8_t> old_stream(const std::vector<uint8_t>& in) {
    lzma_options_lzma opt = lzma::encoder_options(lzma::kLargestDictionary);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(in.size() + 1024);
    size_t length = 0;
    EXPECT_EQ(lzma_raw_buffer_encode(filters, nullptr, in.data(), in.size(), out.data(), &length,
                                     out.size()),
              LZMA_OK);
    out.resize(length);
    return out;
}

// Digests of what the one-call encoder produced with its fixed 4 MiB
// dictionary: a full block still compresses to exactly those bytes, and the
// streams of smaller payloads that stored envelopes hold still decode.
TEST(LzmaCodec, FullBlocksKeepTheirBytesAndOldStreamsStillDecode) {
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
        const std::vector<uint8_t> old = old_stream(c.in);
        EXPECT_EQ(hex_lower(sha256(old.data(), old.size()).data(), 32), c.digest);
        EXPECT_EQ(old.size(), c.length);
        std::vector<uint8_t> back(c.in.size());
        const uint8_t props[lzma::kPropertiesSize] = {0x5d, 0, 0, 0x40, 0};
        ASSERT_TRUE(lzma::decompress(old.data(), old.size(), back.data(), back.size(), props));
        EXPECT_EQ(back, c.in);
        if (c.in.size() == 0x400000) {
            const Packed p = pack(c.in, c.in.size() + 1024);
            ASSERT_EQ(p.result, lzma::Result::ok);
            EXPECT_EQ(p.properties, "5d00004000");
            EXPECT_EQ(p.bytes, old);
        }
    }
}

// Decodes with liblzma alone, from the properties the encoder wrote: what
// any LZMA decoder would do with a stored envelope.
std::vector<uint8_t> fresh_decode(const Packed& p, const uint8_t* props, size_t length) {
    lzma_filter filter{LZMA_FILTER_LZMA1EXT, nullptr};
    EXPECT_EQ(lzma_properties_decode(&filter, nullptr, props, lzma::kPropertiesSize), LZMA_OK);
    auto* opt = static_cast<lzma_options_lzma*>(filter.options);
    opt->ext_flags = 0;  // the decoder leaves the extension fields unset
    opt->ext_size_low = static_cast<uint32_t>(length);
    opt->ext_size_high = 0;
    const lzma_filter filters[] = {filter, {LZMA_VLI_UNKNOWN, nullptr}};
    std::vector<uint8_t> out(length);
    size_t in_at = 0, out_at = 0;
    const lzma_ret rc = lzma_raw_buffer_decode(filters, nullptr, p.bytes.data(), &in_at,
                                               p.bytes.size(), out.data(), &out_at, out.size());
    free(filter.options);
    EXPECT_TRUE(rc == LZMA_OK || rc == LZMA_STREAM_END) << rc;
    EXPECT_EQ(out_at, length);
    return out;
}

// The dictionary follows the payload (never smaller than it, never more than
// one block) and the properties say so, so every decoder reads the result.
TEST(LzmaCodec, TheDictionaryFollowsThePayloadAndAFreshDecoderReadsIt) {
    struct Case {
        size_t length;
        uint32_t dictionary;
    };
    const Case cases[] = {
        {1, 4096},          {4095, 4096},         {4096, 4096},        {4097, 6144},
        {6144, 6144},       {6145, 8192},         {65536, 65536},      {(1 << 20) + 1, 3 << 19},
        {3 << 20, 3 << 20}, {(3 << 20) + 1, 4 << 20}, {4 << 20, 4 << 20},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        EXPECT_EQ(lzma::dictionary_for(c.length), c.dictionary);
        // Long repeats: quick for the match finder even at 4 MiB.
        std::string lines;
        for (size_t n = 0; lines.size() < c.length; ++n)
            lines += "page " + std::to_string(n) + "\n" + std::string(2000, static_cast<char>('a' + n % 26));
        const std::vector<uint8_t> in(lines.begin(), lines.begin() + c.length);
        const Packed p = pack(in, in.size() + 1024);
        ASSERT_EQ(p.result, lzma::Result::ok);
        const uint8_t* props = p.props;
        EXPECT_EQ(props[0], 0x5d);
        EXPECT_EQ(coding::get_u32(props + 1), c.dictionary);
        EXPECT_EQ(fresh_decode(p, props, in.size()), in);
        std::vector<uint8_t> back(in.size());
        ASSERT_TRUE(lzma::decompress(p.bytes.data(), p.bytes.size(), back.data(), back.size(),
                                     props));
        EXPECT_EQ(back, in);
    }
    EXPECT_EQ(lzma::dictionary_for((4 << 20) + 1), uint32_t{4} << 20) << "one block at most";
    EXPECT_LT(lzma::encoder_memory(4096) * 16, lzma::encoder_memory(4 << 20));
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
// least one; eight threads never have more than that inside at once, and
// small ones are not held to the room of the largest.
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

    // Small compressions take what they need: ten of a tenth fit at once.
    std::promise<void> all_in;
    std::thread small([&] {
        std::vector<std::unique_ptr<lzma::EncoderBudget::Ticket>> held;
        for (int i = 0; i < 10; ++i)
            held.push_back(std::make_unique<lzma::EncoderBudget::Ticket>(budget, 10));
        all_in.set_value();
    });
    EXPECT_EQ(all_in.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    small.join();
}

}  // namespace
}  // namespace backup
