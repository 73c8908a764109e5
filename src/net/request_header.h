// The 16-byte header in front of every request: u16 opcode, u8 version,
// five reserved zero bytes, u64 body length.
#pragma once

#include <cstdint>

#include "src/net/net_connection.h"

namespace backup::net {

enum Opcode : uint16_t {
    kOpExists = 1,
    kOpReadRaw = 2,
    kOpWriteRaw = 3,
    kOpReplaceRaw = 4,
    kOpListDevices = 7,
    kOpAddBackup = 8,
    kOpListTasks = 10,
    kOpGetTaskPath = 11,
    kOpListBackups = 12,
    kOpGetBackup = 13,
    kOpSetCompress = 14,
    kOpCommit = 17,
    kOpMessage = 18,
};

// Number of entries of the server's dispatch table (opcodes 0 to 18).
inline constexpr uint16_t kOpcodeCount = 19;

struct RequestHeader {
    uint16_t opcode = 0;
    uint8_t version = 0;
    uint64_t body_length = 0;
};

inline constexpr size_t kRequestHeaderSize = 16;

void write_request_header(NetConnection& c, uint16_t opcode, uint64_t body_length);
// A body length above kMaxBodyLength closes the connection.
RequestHeader read_request_header(NetConnection& c);

}  // namespace backup::net
