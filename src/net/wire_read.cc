/*
 * Decodes LAN protocol fields from a NetConnection, each reader pulling exactly its bytes with
 * read_exact. Every announced length or count passes check_length before a buffer is sized for it,
 * and a failing check calls fail_read. Compound readers follow the order of the matching writers
 * in wire_write.cc, so each pair must change together.
 */
#include "src/net/wire_read.h"

#include "src/base/coding.h"

namespace backup::net {

namespace {

// A length the peer announced: refused above `limit`, and refused when an
// open body window could not hold it, before the caller allocates.
void check_length(NetConnection& c, uint64_t length, uint64_t limit) {
    // The limit is checked first, so an oversize length reports message_size even when the body
    // window would also refuse it.
    if (length > limit) c.fail_read(boost::system::errc::message_size);
    if (c.in_body() && length > c.body_left()) c.fail_read(boost::system::errc::bad_message);
}

template <class T, class ReadOne>
std::vector<T> read_list(NetConnection& c, uint64_t min_element_size, ReadOne read_one) {
    const uint32_t count = read_u32(c);
    // Both products are taken in 64 bits, so they cannot wrap. For example, 1000 i64s need 8000
    // bytes left in the body, and any count above kMaxListCount fails against the scaled limit.
    check_length(c, uint64_t{count} * min_element_size, uint64_t{kMaxListCount} * min_element_size);
    std::vector<T> items;
    // Elements are pushed one at a time, so memory grows only as their bytes actually arrive.
    for (uint32_t i = 0; i < count; ++i) items.push_back(read_one());
    return items;
}

// One fixed-width little-endian field, decoded by `get`.
template <class T, T (*get)(const uint8_t*)>
T read_fixed(NetConnection& c) {
    uint8_t b[sizeof(T)];
    c.read_exact(b, sizeof b);
    return get(b);
}

}  // namespace

uint8_t read_u8(NetConnection& c) {
    uint8_t v = 0;
    c.read_exact(&v, 1);
    return v;
}

uint16_t read_u16(NetConnection& c) {
    return read_fixed<uint16_t, coding::get_u16>(c);
}

uint32_t read_u32(NetConnection& c) {
    return read_fixed<uint32_t, coding::get_u32>(c);
}

int32_t read_i32(NetConnection& c) {
    // This reinterprets the two's-complement bits: 0xFFFFFFFF becomes -1.
    return static_cast<int32_t>(read_u32(c));
}

uint64_t read_u64(NetConnection& c) {
    return read_fixed<uint64_t, coding::get_u64>(c);
}

int64_t read_i64(NetConnection& c) {
    return static_cast<int64_t>(read_u64(c));
}

Id read_id(NetConnection& c) {
    Id id;
    c.read_exact(id.data(), Id::kBytes);
    return id;
}

rtl::U8String read_text(NetConnection& c, uint32_t max_length) {
    const uint32_t length = read_u32(c);
    check_length(c, length, max_length);
    rtl::U8String text;
    text.resize(length);
    c.read_exact(text.data(), length);
    return text;
}

std::vector<uint8_t> read_bytes(NetConnection& c, uint32_t max_length) {
    const uint32_t length = read_u32(c);
    check_length(c, length, max_length);
    std::vector<uint8_t> bytes(length);
    c.read_exact(bytes.data(), length);
    return bytes;
}

uint64_t read_sized_into(NetConnection& c, uint8_t* buffer, uint64_t capacity) {
    const uint64_t size = read_u64(c);
    check_length(c, size, capacity);
    c.read_exact(buffer, static_cast<size_t>(size));
    return size;
}

Node read_node(NetConnection& c) {
    Node node;
    node.type = static_cast<int32_t>(read_u32(c));
    node.mode = static_cast<int32_t>(read_u32(c));
    node.id = read_id(c);
    node.mtime = static_cast<int64_t>(read_u64(c));
    node.name = read_text(c);
    return node;
}

BackupInfo read_record(NetConnection& c) {
    // The mask decides which fields follow, in the order write_record sends them; a clear bit
    // means the field is absent from the stream.
    BackupInfo record(read_u32(c));
    if (record.fields & kFieldDevice) record.device = read_text(c);
    if (record.fields & kFieldPath) record.path = read_text(c);
    if (record.fields & kFieldTime) record.time = read_text(c);
    if (record.fields & kFieldCompress) record.compress = read_u8(c);
    if (record.fields & kFieldRoot) record.root = read_node(c);
    if (record.fields & kFieldLog) record.log = read_text(c, kMaxLogText);
    return record;
}

std::vector<rtl::U8String> read_text_list(NetConnection& c) {
    uint64_t total = 0;
    // 4 is the smallest wire size of a text (its length prefix), so the count check assumes empty
    // strings. The running total then caps the real bytes at kMaxListBytes.
    return read_list<rtl::U8String>(c, 4, [&] {
        rtl::U8String text = read_text(c);
        total += text.size();
        if (total > kMaxListBytes) c.fail_read(boost::system::errc::message_size);
        return text;
    });
}

std::vector<Id> read_id_list(NetConnection& c) {
    return read_list<Id>(c, Id::kBytes, [&] { return read_id(c); });
}

std::vector<int64_t> read_i64_list(NetConnection& c) {
    return read_list<int64_t>(c, 8, [&] { return read_i64(c); });
}

int32_t read_status(NetConnection& c) {
    // The flush comes first because the request may still sit in the write buffer. Waiting for a
    // status the peer was never sent would block both sides.
    c.flush();
    return read_i32(c);
}

}  // namespace backup::net
