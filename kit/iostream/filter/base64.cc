/*
 * Converts between bytes and base64 text through two filters that share one decode table. The
 * Encoder pulls 57 source bytes at a time and encodes them with OpenSSL's EVP_EncodeBlock into
 * pending_, putting CR LF between 76-character lines; read then hands pending_ out from
 * pending_start_ until it is used up and refilled. The Decoder drops CR and LF and gathers the
 * other characters into quad_. It writes each complete group of four as one to three bytes, and a
 * partial group waits in quad_ across write calls.
 */
#include "kit/iostream/filter/base64.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace kit::iostream::filter::base64 {
namespace {

constexpr int invalid = -1;
constexpr int padding = -2;

// Maps every byte to its 6-bit value in the standard alphabet, '=' to padding and all other bytes
// to invalid; for example 'A' gives 0 and '/' gives 63.
constexpr std::array<int, 256> make_decode_table() {
    std::array<int, 256> table{};
    table.fill(invalid);
    constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
    table['='] = padding;
    return table;
}

constexpr std::array<int, 256> decode_table = make_decode_table();

int value_of(char c) {
    return decode_table[static_cast<unsigned char>(c)];
}

}  // namespace

std::streamsize Encoder::read(std::istream& source, char* buffer, std::streamsize size) {
    std::streamsize produced = 0;
    while (produced < size) {
        if (pending_start_ == pending_.size()) {
            if (source_done_) break;
            encode_next_chunk(source);
            continue;
        }
        const auto count = std::min<std::size_t>(pending_.size() - pending_start_,
                                                 static_cast<std::size_t>(size - produced));
        std::memcpy(buffer + produced, pending_.data() + pending_start_, count);
        pending_start_ += count;
        produced += static_cast<std::streamsize>(count);
    }
    // With an empty source, the first refill reads 0 bytes and sets source_done_ with nothing
    // pending, so -1 comes back at once.
    return produced == 0 && source_done_ ? -1 : produced;
}

// One line's worth of source bytes at a time; istream::read only comes back short at the end,
// so padding can only appear in the last chunk.
void Encoder::encode_next_chunk(std::istream& source) {
    // 57 bytes encode to exactly 76 characters, one full line; EVP_EncodeBlock also writes a
    // terminating NUL, hence the +1 below.
    std::array<unsigned char, bytes_per_line> bytes;
    source.read(reinterpret_cast<char*>(bytes.data()), bytes.size());
    const auto count = static_cast<int>(source.gcount());
    if (count < static_cast<int>(bytes.size())) source_done_ = true;
    pending_.clear();
    pending_start_ = 0;
    if (count == 0) return;

    std::array<unsigned char, line_length + 1> text;
    const int text_size = EVP_EncodeBlock(text.data(), bytes.data(), count);
    for (int i = 0; i < text_size; ++i) {
        // The line break goes before a character, never after one, and column_ lasts across
        // chunks, so the text never ends with CR LF.
        if (column_ == line_length) {
            pending_ += "\r\n";
            column_ = 0;
        }
        pending_ += static_cast<char>(text[i]);
        ++column_;
    }
}

std::streamsize Decoder::write(std::ostream& sink, const char* data, std::streamsize size) {
    for (std::streamsize i = 0; i < size; ++i) {
        const char c = data[i];
        if (c == '\r' || c == '\n') continue;
        if (value_of(c) == invalid) return -1;
        quad_[quad_size_++] = c;
        if (quad_size_ == quad_.size() && !flush_quad(sink)) return -1;
    }
    return size;
}

bool Decoder::flush_quad(std::ostream& sink) {
    quad_size_ = 0;
    int v[4];
    for (int i = 0; i < 4; ++i) v[i] = value_of(quad_[i]);
    // Padding in the first two places fails the group, as does padding in the third place followed
    // by a non-padding fourth.
    if (v[0] < 0 || v[1] < 0) return false;
    if (v[2] == padding && v[3] != padding) return false;

    char bytes[3];
    // For example "TWE=" gives 19, 22, 4 and padding: the first byte is 19<<2|22>>4 = 77, the
    // second is (22&15)<<4|4>>2 = 97, and count stays 2.
    bytes[0] = static_cast<char>(v[0] << 2 | v[1] >> 4);
    int count = 1;
    if (v[2] >= 0) {
        bytes[1] = static_cast<char>((v[1] & 0x0f) << 4 | v[2] >> 2);
        count = 2;
        if (v[3] >= 0) {
            bytes[2] = static_cast<char>((v[2] & 0x03) << 6 | v[3]);
            count = 3;
        }
    }
    sink.write(bytes, count);
    return static_cast<bool>(sink);
}

}  // namespace kit::iostream::filter::base64
