/*
 * Encodes and decodes the fixed request header with the coding put and get helpers at fixed byte
 * offsets.
 */
#include "src/net/request_header.h"

#include "src/base/coding.h"
#include "src/net/wire_limits.h"

namespace backup::net {

void write_request_header(NetConnection& c, uint16_t opcode, uint64_t body_length) {
    uint8_t header[kRequestHeaderSize] = {};
    coding::put_u16(header, opcode);
    // The zero-initialised array leaves byte 2, the version, at 0 and reserved bytes 3 to 7 at
    // zero. Only the opcode and the length are filled in.
    coding::put_u64(header + 8, body_length);
    c.write(header, sizeof header);
}

RequestHeader read_request_header(NetConnection& c) {
    uint8_t bytes[kRequestHeaderSize];
    c.read_exact(bytes, sizeof bytes);
    RequestHeader header;
    header.opcode = coding::get_u16(bytes);
    header.version = bytes[2];
    header.body_length = coding::get_u64(bytes + 8);
    // An oversized length fails the read before any body is read, ending the connection instead of
    // trying to read the body.
    if (header.body_length > kMaxBodyLength) c.fail_read(boost::system::errc::message_size);
    return header;
}

}  // namespace backup::net
