/*
 * Tests the base64 filters in both directions. Encoding is pulled through an input FilterBuf that
 * reads from a source stream. Decoding is pushed through an output OFilterBuf that writes decoded
 * bytes into a sink. The cases cover the encoder's line layout, known values, round trips with
 * writes cut at any point, rejected characters, a held partial group, a failing sink and the plain
 * BasicFilter.
 */
#include "kit/iostream/filter/base64.h"

#include <gtest/gtest.h>

#include <random>
#include <sstream>
#include <string>

#include "kit/iostream/filter/filter_buf.h"
#include "kit/iostream/filter/ofilter_buf.h"

namespace {

using kit::iostream::filter::BasicFilter;
using kit::iostream::filter::FilterBuf;
using kit::iostream::filter::OFilterBuf;
using kit::iostream::filter::base64::Decoder;
using kit::iostream::filter::base64::Encoder;

// Copying the filtering stream's buffer drains it, so the encoder sees the source only as
// FilterBuf reads from it.
std::string encode(const std::string& bytes) {
    std::istringstream source(bytes);
    Encoder encoder;
    FilterBuf buffer(encoder, source);
    std::istream text(&buffer);
    std::ostringstream out;
    out << text.rdbuf();
    return out.str();
}

// Decodes `text`, writing it in pieces of `piece` characters; nullopt when the stream fails.
std::optional<std::string> decode(const std::string& text, std::size_t piece = 4096) {
    // The inner block ends the OFilterBuf before the sink is read.
    std::ostringstream sink;
    {
        OFilterBuf<Decoder> buffer(sink);
        std::ostream out(&buffer);
        // Pieces of 1, 3 or 77 characters cut four-character groups and CR LF pairs across writes,
        // so the decoder must carry partial input between calls.
        for (std::size_t at = 0; at < text.size(); at += piece)
            out.write(text.data() + at,
                      static_cast<std::streamsize>(std::min(piece, text.size() - at)));
        out.flush();
        // A rejected character or a failing sink shows up as a failed stream after the flush.
        if (!out) return std::nullopt;
    }
    return sink.str();
}

// The seed is the size, so each size gets the same bytes on every run.
std::string random_bytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

TEST(kit_base64, EncoderLineBreaks) {
    struct Case {
        std::size_t bytes;
        std::string expected_layout;  // line lengths, "|" for CR LF
    };
    // Trace: 56 bytes make 19 groups, which is 76 characters. 57 bytes also make exactly 76
    // characters. 58 bytes make 20 groups, or 80 characters, split into 76, then CR LF, then 4. No
    // CR LF follows the last line.
    const Case cases[] = {
        {0, ""},    {1, "4"},     {2, "4"},       {3, "4"},         {56, "76"},
        {57, "76"}, {58, "76|4"}, {114, "76|76"}, {115, "76|76|4"},
    };
    for (const auto& c : cases) {
        const std::string text = encode(std::string(c.bytes, 'x'));
        std::string layout;
        std::size_t line = 0;
        for (std::size_t i = 0; i < text.size(); ++i) {
            // A CR LF pair ends the current line, and i also skips the LF.
            if (text.compare(i, 2, "\r\n") == 0) {
                layout += std::to_string(line) + "|";
                line = 0;
                ++i;
            } else {
                ++line;
            }
        }
        // The last line has no break after it, so it is counted here.
        if (line) layout += std::to_string(line);
        EXPECT_EQ(layout, c.expected_layout) << c.bytes << " bytes";
    }
}

TEST(kit_base64, KnownValues) {
    EXPECT_EQ(encode("Man"), "TWFu");
    EXPECT_EQ(encode("M"), "TQ==");
    EXPECT_EQ(encode("Ma"), "TWE=");
    EXPECT_EQ(decode("TWFu"), "Man");
    EXPECT_EQ(decode("TQ=="), "M");
    EXPECT_EQ(decode("TWE="), "Ma");
    EXPECT_EQ(decode(""), "");
}

TEST(kit_base64, RoundTripAcrossLinesAndPieces) {
    for (const std::size_t size : {1u, 57u, 58u, 1000u, 200000u}) {
        const std::string bytes = random_bytes(size, static_cast<unsigned>(size));
        const std::string text = encode(bytes);
        for (const std::size_t piece : {1u, 3u, 77u, 8192u})
            EXPECT_EQ(decode(text, piece), bytes) << size << " bytes, pieces of " << piece;
    }
}

TEST(kit_base64, DecoderIgnoresLineEndsAndRejectsForeignCharacters) {
    // Lone CR or LF is skipped anywhere. A space, a '#', or a '=' before the end of a group fails
    // the stream.
    EXPECT_EQ(decode("TW\r\nF\nu\r"), "Man");
    EXPECT_EQ(decode("TWFu TWFu"), std::nullopt);
    EXPECT_EQ(decode("TW#u"), std::nullopt);
    EXPECT_EQ(decode("T=Fu"), std::nullopt);
    EXPECT_EQ(decode("TW=u"), std::nullopt);
}

TEST(kit_base64, DecoderKeepsAnIncompleteGroupPending) {
    std::ostringstream sink;
    OFilterBuf<Decoder> buffer(sink);
    std::ostream out(&buffer);
    // The first four characters decode to "Man". The last two are held, because a group needs four
    // characters.
    out << "TWFuTW" << std::flush;
    EXPECT_EQ(sink.str(), "Man");
    EXPECT_EQ(buffer.filter().pending(), 2u);
}

TEST(kit_base64, DecoderStopsWhenTheSinkFails) {
    std::ostringstream sink;
    // The sink is already bad, so the decoder's write into it fails the ostream.
    sink.setstate(std::ios::badbit);
    OFilterBuf<Decoder> buffer(sink);
    std::ostream out(&buffer);
    out << "TWFu" << std::flush;
    EXPECT_FALSE(out);
}

TEST(kit_base64, BaseFilterFailsBothWays) {
    BasicFilter filter;
    std::istringstream source("abc");
    FilterBuf in_buffer(filter, source);
    std::istream in(&in_buffer);
    EXPECT_EQ(in.get(), std::istream::traits_type::eof());
    EXPECT_TRUE(in.bad());

    std::ostringstream sink;
    OFilterBuf<BasicFilter> out_buffer(sink);
    std::ostream out(&out_buffer);
    out << "abc" << std::flush;
    EXPECT_TRUE(out.bad());
}

}  // namespace
