// Typed readers for every field of the LAN protocol. Every length and count
// is checked against its limit (wire_limits.h) and against what is left of
// an open body window before anything is allocated for it; a peer that
// breaks a limit loses the connection ("read" system_error).
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/tstring.h"
#include "src/content/backup_info.h"
#include "src/base/block.h"
#include "src/net/net_connection.h"
#include "src/net/wire_limits.h"
#include "src/content/node.h"

namespace backup::net {

uint8_t read_u8(NetConnection& c);
uint16_t read_u16(NetConnection& c);
uint32_t read_u32(NetConnection& c);
int32_t read_i32(NetConnection& c);
uint64_t read_u64(NetConnection& c);
int64_t read_i64(NetConnection& c);
Id read_id(NetConnection& c);
rtl::U8String read_text(NetConnection& c, uint32_t max_length = kMaxNameText);
std::vector<uint8_t> read_bytes(NetConnection& c, uint32_t max_length);
// A u64 size and that many bytes into `buffer`; a size above `capacity`
// closes the connection rather than write past the buffer. Returns the size.
uint64_t read_sized_into(NetConnection& c, uint8_t* buffer, uint64_t capacity);
Node read_node(NetConnection& c);
BackupInfo read_record(NetConnection& c);

std::vector<rtl::U8String> read_text_list(NetConnection& c);
std::vector<Id> read_id_list(NetConnection& c);
std::vector<int64_t> read_i64_list(NetConnection& c);

// Flushes what the request wrote, then reads the i32 status.
int32_t read_status(NetConnection& c);

}  // namespace backup::net
