// Typed writers for every field of the LAN protocol, all little-endian and
// all through the connection's buffered write; and the wire sizes a client
// needs to announce a request's body length.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "src/content/backup_info.h"
#include "src/base/block.h"
#include "src/net/net_connection.h"
#include "src/content/node.h"

namespace backup::net {

void write_u8(NetConnection& c, uint8_t v);
void write_u16(NetConnection& c, uint16_t v);
void write_u32(NetConnection& c, uint32_t v);
void write_i32(NetConnection& c, int32_t v);
void write_u64(NetConnection& c, uint64_t v);
void write_i64(NetConnection& c, int64_t v);
void write_id(NetConnection& c, const Id& id);
void write_text(NetConnection& c, std::string_view text);
void write_bytes(NetConnection& c, const void* data, uint32_t n);
// u32 type, u32 mode, id, u64 mtime, text name; the size is not sent.
void write_node(NetConnection& c, const Node& node);
// The mask, then the fields it selects in wire order.
void write_record(NetConnection& c, const BackupInfo& record);

template <class T, class WriteOne>
void write_list(NetConnection& c, const T& items, WriteOne write_one) {
    write_u32(c, static_cast<uint32_t>(items.size()));
    for (const auto& item : items) write_one(c, item);
}

uint64_t wire_size_text(std::string_view text);
uint64_t wire_size_node(const Node& node);
uint64_t wire_size_record(const BackupInfo& record);

}  // namespace backup::net
