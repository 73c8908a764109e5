/*
 * Implements the stream buffer of an IMAP connection. Reads refill a 64 KiB input buffer from the
 * transport. Writes collect in a 16 KiB output buffer, which sync or a full buffer flushes.
 * lookahead lets a parser inspect bytes ahead without consuming them. A transport read of 0 bytes
 * is taken as the end of the stream.
 */
#include "kit/net/imap_io_stream.h"

#include <cstring>

namespace kit::net {
namespace {

constexpr std::size_t input_size = 64 * 1024;
constexpr std::size_t output_size = 16 * 1024;

}  // namespace

Imap::IOStream::IOStream(std::unique_ptr<Transport> transport)
    : std::iostream(nullptr), buffer_(std::move(transport)) {
    // The base is built before buffer_, so it starts with no buffer and badbit set. rdbuf installs
    // buffer_ and clears that state.
    rdbuf(&buffer_);
}

std::string_view Imap::IOStream::lookahead(std::size_t count) {
    return buffer_.lookahead(count);
}

Imap::IOStream::Buffer::Buffer(std::unique_ptr<Transport> transport)
    : transport_(std::move(transport)), input_(input_size), output_(output_size) {
    setg(input_.data(), input_.data(), input_.data());
    setp(output_.data(), output_.data() + output_.size());
}

std::string_view Imap::IOStream::Buffer::lookahead(std::size_t count) {
    // The count is capped at the buffer size. Example: with 3 unread bytes and a count of 10, the
    // 3 bytes move to the front and reads continue until 10 are there or the transport ends. The
    // returned view points into input_ and holds only until the next refill.
    count = std::min(count, input_.size());
    auto available = static_cast<std::size_t>(egptr() - gptr());
    if (available < count) {
        std::memmove(input_.data(), gptr(), available);
        while (available < count) {
            const std::size_t got =
                transport_->read_some(input_.data() + available, input_.size() - available);
            if (got == 0) break;
            available += got;
        }
        setg(input_.data(), input_.data(), input_.data() + available);
    }
    return {gptr(), std::min(count, available)};
}

Imap::IOStream::Buffer::int_type Imap::IOStream::Buffer::underflow() {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Each refill starts at the front of the buffer. Nothing before gptr is kept.
    const std::size_t got = transport_->read_some(input_.data(), input_.size());
    if (got == 0) return traits_type::eof();
    setg(input_.data(), input_.data(), input_.data() + got);
    return traits_type::to_int_type(*gptr());
}

Imap::IOStream::Buffer::int_type Imap::IOStream::Buffer::overflow(int_type c) {
    if (!flush_output()) return traits_type::eof();
    // An EOF argument only requests the flush.
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
    return c;
}

// Large writes (message bodies) go straight to the transport instead of through the buffer.
std::streamsize Imap::IOStream::Buffer::xsputn(const char* data, std::streamsize size) {
    // Writes smaller than the free space are buffered. Example: with 100 bytes free, a 99-byte
    // write is copied in. A 100-byte write goes out directly after the flush, so output stays in
    // order.
    if (size < epptr() - pptr()) return std::streambuf::xsputn(data, size);
    if (!flush_output()) return 0;
    return transport_->write_all(data, static_cast<std::size_t>(size)) ? size : 0;
}

int Imap::IOStream::Buffer::sync() {
    return flush_output() ? 0 : -1;
}

bool Imap::IOStream::Buffer::flush_output() {
    const auto pending = static_cast<std::size_t>(pptr() - pbase());
    // The put area is reset before the write, so pending bytes are dropped even when the write
    // fails.
    setp(output_.data(), output_.data() + output_.size());
    return pending == 0 || transport_->write_all(output_.data(), pending);
}

}  // namespace kit::net
