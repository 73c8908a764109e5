#include "src/store/lzma_codec.h"

#include <lzma.h>

#include <algorithm>

#include "src/base/coding.h"
#include "src/platform/interruption.h"
#include "src/store/lzma_memory.h"

namespace backup::lzma {

uint32_t dictionary_for(size_t length) {
    uint32_t size = LZMA_DICT_SIZE_MIN;  // 2^12
    while (size < length && size < kLargestDictionary) {
        const uint32_t between = size + size / 2;  // 3 * 2^(n-1), the other common form
        size = length <= between ? between : size * 2;
    }
    return std::min(size, kLargestDictionary);
}

lzma_options_lzma encoder_options(size_t length) {
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 9);
    opt.dict_size = dictionary_for(length);
    opt.lc = 3;
    opt.lp = 0;
    opt.pb = 2;
    opt.nice_len = 273;
    opt.mode = LZMA_MODE_NORMAL;
    opt.mf = LZMA_MF_BT4;
    opt.depth = 0;      // automatic: 16 + nice_len / 2, as the one-shot interface does
    opt.ext_flags = 0;  // no end marker: the size is known from the envelope
    return opt;
}

namespace {

void encode_properties(const lzma_options_lzma& opt, uint8_t* props) {
    props[0] = static_cast<uint8_t>((opt.pb * 5 + opt.lp) * 9 + opt.lc);
    coding::put_u32(props + 1, opt.dict_size);
}

bool decode_properties(const uint8_t* props, lzma_options_lzma& opt) {
    unsigned b = props[0];
    if (b >= 9 * 5 * 5) return false;
    opt = lzma_options_lzma{};
    opt.lc = b % 9;
    b /= 9;
    opt.lp = b % 5;
    opt.pb = b / 5;
    opt.dict_size = coding::get_u32(props + 1);
    if (opt.dict_size < LZMA_DICT_SIZE_MIN) opt.dict_size = LZMA_DICT_SIZE_MIN;
    return true;
}

// Owns a liblzma stream.
struct Stream {
    Stream() { s.allocator = system_memory(); }
    lzma_stream s = LZMA_STREAM_INIT;
    ~Stream() { lzma_end(&s); }
};

}  // namespace

// Input is handed over in pieces so that an interruption is seen within a
// fraction of a second; the encoder's output does not depend on how its
// input arrives, so the bytes are those of a one-call encode.
constexpr size_t kPiece = 64 * 1024;

Result compress(const uint8_t* in, size_t in_length, uint8_t* out, size_t& out_length,
                uint8_t properties[kPropertiesSize]) {
    lzma_options_lzma opt = encoder_options(in_length);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    Stream stream;
    if (lzma_raw_encoder(&stream.s, filters) != LZMA_OK) return Result::error;
    stream.s.next_out = out;
    stream.s.avail_out = out_length;
    size_t given = 0;
    while (true) {
        if (interruption_requested()) return Result::stopped;
        const size_t piece = std::min(kPiece, in_length - given);
        stream.s.next_in = in + given;
        stream.s.avail_in = piece;
        given += piece;
        lzma_ret rc = LZMA_OK;
        if (given < in_length) {
            while (rc == LZMA_OK && stream.s.avail_in > 0) rc = lzma_code(&stream.s, LZMA_RUN);
        } else {
            while (rc == LZMA_OK) {
                if (interruption_requested()) return Result::stopped;
                rc = lzma_code(&stream.s, LZMA_FINISH);
            }
        }
        if (rc == LZMA_STREAM_END) break;
        // liblzma says BUF_ERROR once the output is full and no progress can be made.
        if (rc == LZMA_BUF_ERROR) return Result::does_not_fit;
        if (rc != LZMA_OK) return Result::error;
    }
    out_length = stream.s.total_out;
    encode_properties(opt, properties);
    return Result::ok;
}

bool decompress(const uint8_t* in, size_t in_length, uint8_t* out, size_t wanted,
                const uint8_t properties[kPropertiesSize]) {
    lzma_options_lzma opt;
    if (!decode_properties(properties, opt)) return false;
    // The decoder reserves the whole dictionary up front, and no reference
    // reaches further back than the output: a damaged size field must not
    // make it ask for gigabytes.
    const size_t needed = std::max<size_t>(wanted, LZMA_DICT_SIZE_MIN);
    if (opt.dict_size > needed) opt.dict_size = static_cast<uint32_t>(needed);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    Stream stream;
    if (lzma_raw_decoder(&stream.s, filters) != LZMA_OK) return false;
    stream.s.next_in = in;
    stream.s.avail_in = in_length;
    stream.s.next_out = out;
    stream.s.avail_out = wanted;
    // Without an end marker the decoder never says "end": stop once the
    // wanted bytes are out, or when the input runs dry.
    while (stream.s.avail_out > 0) {
        const size_t before_in = stream.s.avail_in;
        const size_t before_out = stream.s.avail_out;
        const lzma_ret rc = lzma_code(&stream.s, LZMA_RUN);
        if (rc == LZMA_STREAM_END) break;
        if (rc != LZMA_OK) return false;
        if (stream.s.avail_in == before_in && stream.s.avail_out == before_out) break;
    }
    return stream.s.avail_out == 0;
}

}  // namespace backup::lzma
