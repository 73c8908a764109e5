/*
 * Presents the content of one IMAP nstring as a readable stream. The constructor reads the opening
 * from the shared response stream: a quote, NIL, or a "{n}" CR LF literal header. It records which
 * kind it found. underflow then pulls the content piece by piece into a 16 KiB buffer. drain
 * discards whatever the reader left, so the shared stream stands after the nstring. done_ means no
 * more input belongs to the content; once it is set, underflow reports EOF.
 */
#include "kit/net/imap_content_buf.h"

#include <algorithm>

#include "kit/net/imap_syntax.h"

namespace kit::net::imap {

ContentBuf::ContentBuf(std::istream& in) : in_(in) {
    const int c = in_.peek();
    if (c == '"') {
        in_.get();
        kind_ = Kind::quoted;
    } else if (c == 'N' || c == 'n') {
        in_.ignore(3);
        kind_ = Kind::nil;
        done_ = true;
    } else if (c == '{') {
        in_.get();
        const auto count = read_number(in_);
        // Anything other than "{digits}" followed by an optional CR and an LF leaves the kind as
        // none, so valid() is false.
        if (count && consume(in_, '}')) {
            consume(in_, '\r');
            if (consume(in_, '\n')) {
                kind_ = Kind::literal;
                remaining_ = *count;
            }
        }
    }
    if (kind_ == Kind::none) done_ = true;
    setg(buffer_.data(), buffer_.data(), buffer_.data());
}

void ContentBuf::drain() {
    // Resetting the get area throws away bytes already taken from in_ that the caller never read.
    // The loop below then reads quoted content to its end, overwriting the buffer on each pass.
    setg(buffer_.data(), buffer_.data(), buffer_.data());
    if (kind_ == Kind::literal) {
        discard(in_, remaining_);
        remaining_ = 0;
        done_ = true;
    }
    while (!done_) fill_quoted();
}

ContentBuf::int_type ContentBuf::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    if (done_) return traits_type::eof();
    const std::streamsize got = kind_ == Kind::literal ? fill_literal() : fill_quoted();
    setg(buffer_.data(), buffer_.data(), buffer_.data() + got);
    return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
}

std::streamsize ContentBuf::fill_literal() {
    // Example: with 40000 bytes left, the reads are 16384, 16384 and 7232, and the last one sets
    // done_. A short read means the stream ended.
    const auto wanted =
        static_cast<std::streamsize>(std::min<std::uint64_t>(remaining_, buffer_.size()));
    in_.read(buffer_.data(), wanted);
    const std::streamsize got = in_.gcount();
    remaining_ -= static_cast<std::uint64_t>(got);
    if (remaining_ == 0 || got < wanted) done_ = true;
    return got;
}

// Unescapes up to a buffer's worth; the closing quote, a line end or the end of the stream
// finishes the string.
std::streamsize ContentBuf::fill_quoted() {
    std::streamsize got = 0;
    while (got < static_cast<std::streamsize>(buffer_.size())) {
        int c = in_.peek();
        if (c == '"') in_.get();
        if (c == '"' || c == '\r' || c == '\n' || c == traits_type::eof()) {
            done_ = true;
            break;
        }
        in_.get();
        // A backslash makes the next byte literal. For example, the input a\"b" yields a"b and
        // consumes the closing quote.
        if (c == '\\') {
            c = in_.get();
            if (c == traits_type::eof()) {
                done_ = true;
                break;
            }
        }
        buffer_[static_cast<std::size_t>(got++)] = traits_type::to_char_type(c);
    }
    return got;
}

}  // namespace kit::net::imap
