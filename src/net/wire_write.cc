/*
 * Encodes LAN protocol fields through a NetConnection's write. Fixed-width values go out
 * little-endian through coding's put functions, and texts and byte blocks as a u32 length followed
 * by the bytes. The wire_size functions compute, without writing, how many bytes the matching
 * writer emits, so each must change together with its writer.
 */
#include "src/net/wire_write.h"

#include "src/base/coding.h"

namespace backup::net {
namespace {

// One fixed-width little-endian field, encoded by `put`.
template <class T, void (*put)(uint8_t*, T)>
void write_fixed(NetConnection& c, T v) {
    uint8_t b[sizeof(T)];
    put(b, v);
    c.write(b, sizeof b);
}

}  // namespace

void write_u8(NetConnection& c, uint8_t v) {
    c.write(&v, 1);
}

void write_u16(NetConnection& c, uint16_t v) {
    write_fixed<uint16_t, coding::put_u16>(c, v);
}

void write_u32(NetConnection& c, uint32_t v) {
    write_fixed<uint32_t, coding::put_u32>(c, v);
}

void write_i32(NetConnection& c, int32_t v) {
    // The bit pattern goes out unchanged and read_i32 turns it back, so -1 travels as 0xFFFFFFFF.
    write_u32(c, static_cast<uint32_t>(v));
}

void write_u64(NetConnection& c, uint64_t v) {
    write_fixed<uint64_t, coding::put_u64>(c, v);
}

void write_i64(NetConnection& c, int64_t v) {
    write_u64(c, static_cast<uint64_t>(v));
}

void write_id(NetConnection& c, const Id& id) {
    c.write(id.data(), Id::kBytes);
}

void write_text(NetConnection& c, std::string_view text) {
    write_u32(c, static_cast<uint32_t>(text.size()));
    c.write(text.data(), text.size());
}

void write_bytes(NetConnection& c, const void* data, uint32_t n) {
    write_u32(c, n);
    c.write(data, n);
}

void write_node(NetConnection& c, const Node& node) {
    write_u32(c, static_cast<uint32_t>(node.type));
    write_u32(c, static_cast<uint32_t>(node.mode));
    write_id(c, node.id);
    write_u64(c, static_cast<uint64_t>(node.mtime));
    write_text(c, node.name.view());
}

void write_record(NetConnection& c, const BackupInfo& record) {
    // The mask goes first so the reader knows which fields follow. A field whose bit is clear is
    // not sent, even if it holds a value.
    write_u32(c, record.fields);
    if (record.fields & kFieldDevice) write_text(c, record.device.view());
    if (record.fields & kFieldPath) write_text(c, record.path.view());
    if (record.fields & kFieldTime) write_text(c, record.time.view());
    if (record.fields & kFieldCompress) write_u8(c, record.compress);
    if (record.fields & kFieldRoot) write_node(c, record.root);
    if (record.fields & kFieldLog) write_text(c, record.log.view());
}

uint64_t wire_size_text(std::string_view text) {
    // Example: "abc" takes 4 + 3 = 7 bytes.
    return 4 + text.size();
}

uint64_t wire_size_node(const Node& node) {
    // This mirrors write_node; a node named "abc" takes Id::kBytes + 23 bytes.
    return 4 + 4 + Id::kBytes + 8 + wire_size_text(node.name.view());
}

uint64_t wire_size_record(const BackupInfo& record) {
    // The count starts with the 4-byte mask. A record with only a device "ab" and the compress
    // byte takes 4 + 6 + 1 = 11.
    uint64_t size = 4;
    if (record.fields & kFieldDevice) size += wire_size_text(record.device.view());
    if (record.fields & kFieldPath) size += wire_size_text(record.path.view());
    if (record.fields & kFieldTime) size += wire_size_text(record.time.view());
    if (record.fields & kFieldCompress) size += 1;
    if (record.fields & kFieldRoot) size += wire_size_node(record.root);
    if (record.fields & kFieldLog) size += wire_size_text(record.log.view());
    return size;
}

}  // namespace backup::net
