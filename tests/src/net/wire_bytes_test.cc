// The protocol's bytes: each case writes fields through a connection,
// compares the exact bytes sent, and reads them back through the readers.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "src/net/request_body.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "tests/src/net/memory_connection.h"

namespace backup::net {
namespace {

using testing::Bytes;
using testing::concat;
using testing::MemoryConnection;
using testing::u32_bytes;
using testing::u64_bytes;

// Fills the id with first, first+1, and so on, wrapping at 256, so the expected bytes are easy to
// write, e.g. counting_id(0x40) starts 0x40, 0x41.
Id counting_id(uint8_t first) {
    Id id;
    for (size_t i = 0; i < Id::kBytes; ++i) id.bytes[i] = static_cast<uint8_t>(first + i);
    return id;
}

Bytes id_bytes(const Id& id) {
    return Bytes(id.bytes.begin(), id.bytes.end());
}

// A directory node with a distinct value in every sent field; size is left unset because it never
// travels.
Node sample_node() {
    Node node;
    node.type = kNodeDir;
    node.mode = 0755;
    node.id = counting_id(0x40);
    node.mtime = 0x0102030405060708;
    node.name = rtl::U8String("a b");
    return node;
}

// Little-endian layout of sample_node: type as u32 (3), mode as u32, the 32 id bytes, mtime as
// u64, then the name as a u32 length of 3 and its bytes, with no size field.
Bytes sample_node_bytes() {
    return concat({u32_bytes(3),
                   u32_bytes(0755),
                   id_bytes(counting_id(0x40)),
                   u64_bytes(0x0102030405060708),
                   u32_bytes(3),
                   {'a', ' ', 'b'}});
}

// write must produce exactly expected; read_back parses expected and checks the values it
// recovers.
struct WireCase {
    std::string name;
    std::function<void(NetConnection&)> write;
    Bytes expected;
    std::function<void(NetConnection&)> read_back;
};

// Integers are little-endian. A request header is 16 bytes: the first 8 carry the opcode (0x01 for
// kOpExists) with version 0, the next 8 the u64 body length, here 0x20 for one 32-byte id.
std::vector<WireCase> wire_cases() {
    return {
        {"exists request",
         [](NetConnection& c) {
             write_request_header(c, kOpExists, Id::kBytes);
             write_id(c, counting_id(0));
         },
         concat({{0x01, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0, 0, 0, 0, 0, 0}, id_bytes(counting_id(0))}),
         [](NetConnection& c) {
             const RequestHeader header = read_request_header(c);
             EXPECT_EQ(header.opcode, kOpExists);
             EXPECT_EQ(header.version, 0);
             // The body reader picks the variant from the header's opcode and reads inside its
             // announced length; an exists body is a single id.
             const auto body = read_request_body(c, header);
             ASSERT_TRUE(std::holds_alternative<IdBody>(body));
             EXPECT_EQ(std::get<IdBody>(body).id, counting_id(0));
         }},
        {"exists answer: present",
         [](NetConnection& c) { write_i32(c, ok); },
         {0, 0, 0, 0},
         [](NetConnection& c) { EXPECT_EQ(read_status(c), ok); }},
        {"exists answer: absent",
         [](NetConnection& c) { write_i32(c, not_found); },
         {0x0E, 0, 0, 0},
         [](NetConnection& c) { EXPECT_EQ(read_status(c), not_found); }},
        {"empty text",
         [](NetConnection& c) { write_text(c, ""); },
         {0, 0, 0, 0},
         [](NetConnection& c) { EXPECT_EQ(read_text(c), ""); }},
        {"text",
         [](NetConnection& c) { write_text(c, "\xC3\xA9t"); },
         {3, 0, 0, 0, 0xC3, 0xA9, 't'},
         [](NetConnection& c) { EXPECT_EQ(read_text(c), "\xC3\xA9t"); }},
        {"empty list",
         [](NetConnection& c) { write_list(c, std::vector<Id>{}, write_id); },
         {0, 0, 0, 0},
         [](NetConnection& c) { EXPECT_TRUE(read_id_list(c).empty()); }},
        {"list of task ids",
         [](NetConnection& c) {
             // -1 goes out as eight 0xFF bytes, its two's complement as u64.
             write_list(c, std::vector<int64_t>{-1, 2}, write_i64);
         },
         concat({u32_bytes(2), u64_bytes(~uint64_t{0}), u64_bytes(2)}),
         [](NetConnection& c) {
             EXPECT_EQ(read_i64_list(c), (std::vector<int64_t>{-1, 2}));
         }},
        {"node: the id travels before the time",
         [](NetConnection& c) { write_node(c, sample_node()); }, sample_node_bytes(),
         [](NetConnection& c) {
             const Node node = read_node(c);
             EXPECT_EQ(node, sample_node());
             // size has no bytes on the wire, so read_node fills it with kUnknownSize.
             EXPECT_EQ(node.size, kUnknownSize);
         }},
        {"record with mask 0",
         [](NetConnection& c) { write_record(c, BackupInfo(0)); },
         {0, 0, 0, 0},
         [](NetConnection& c) { EXPECT_EQ(read_record(c).fields, 0u); }},
        {"record with mask 0x200",
         [](NetConnection& c) {
             // Only fields whose bit is in the mask are written: the mask 0x200 (00 02 00 00) and
             // one compress byte. path is set but dropped, and reads back empty.
             BackupInfo record(kFieldCompress);
             record.compress = 1;
             record.path = rtl::U8String("not selected, not sent");
             write_record(c, record);
         },
         {0x00, 0x02, 0, 0, 0x01},
         [](NetConnection& c) {
             const BackupInfo record = read_record(c);
             EXPECT_EQ(record.fields, kFieldCompress);
             EXPECT_EQ(record.compress, 1);
             EXPECT_TRUE(record.path.empty());
         }},
        {"record with every field and an unknown mask bit",
         [](NetConnection& c) {
             // kFieldAll plus the unknown bit 0x10000 gives mask 0x10F03 on the wire; the unknown
             // bit is echoed but adds no bytes. Fields follow as device, path, time, a compress
             // byte of 0, the root node, and the log, whose empty text is a zero length.
             BackupInfo record(kFieldAll | 0x10000);
             record.device = rtl::U8String("7");
             record.path = rtl::U8String("/p");
             record.time = rtl::U8String("t");
             record.root = sample_node();
             record.log = rtl::U8String("");
             write_record(c, record);
         },
         concat({u32_bytes(0x10F03),
                 u32_bytes(1),
                 {'7'},
                 u32_bytes(2),
                 {'/', 'p'},
                 u32_bytes(1),
                 {'t'},
                 {0},
                 sample_node_bytes(),
                 u32_bytes(0)}),
         [](NetConnection& c) {
             const BackupInfo record = read_record(c);
             EXPECT_EQ(record.fields, 0x10F03u);
             EXPECT_EQ(record.device, "7");
             EXPECT_EQ(record.path, "/p");
             EXPECT_EQ(record.time, "t");
             EXPECT_EQ(record.root, sample_node());
         }},
        {"get_backup of mask 0xF03 carries a body of 36",
         [](NetConnection& c) {
             // 36 is the 32-byte id plus the 4-byte mask; it must match the bytes written so the
             // body reader uses up exactly its window.
             write_request_header(c, kOpGetBackup, 36);
             write_id(c, counting_id(9));
             write_u32(c, kFieldAll);
         },
         concat({{0x0D, 0, 0, 0, 0, 0, 0, 0, 36, 0, 0, 0, 0, 0, 0, 0},
                 id_bytes(counting_id(9)),
                 u32_bytes(0xF03)}),
         [](NetConnection& c) {
             const auto body = read_request_body(c, read_request_header(c));
             ASSERT_TRUE(std::holds_alternative<GetBackupBody>(body));
             EXPECT_EQ(std::get<GetBackupBody>(body).mask, 0xF03u);
             // Reading all 36 body bytes closes the window.
             EXPECT_FALSE(c.in_body());
         }},
        {"message",
         [](NetConnection& c) {
             // Text, a u32, then bytes behind a u32 length; read_bytes(c, 16) accepts the 2 bytes
             // because 16 is only an upper bound.
             write_text(c, "clean");
             write_u32(c, 5);
             const uint8_t data[] = {0xFF, 0x00};
             write_bytes(c, data, sizeof data);
         },
         concat(
             {u32_bytes(5), {'c', 'l', 'e', 'a', 'n'}, u32_bytes(5), u32_bytes(2), {0xFF, 0x00}}),
         [](NetConnection& c) {
             EXPECT_EQ(read_text(c), "clean");
             EXPECT_EQ(read_u32(c), 5u);
             EXPECT_EQ(read_bytes(c, 16), (Bytes{0xFF, 0x00}));
         }},
    };
}

TEST(WireBytes, EachFieldHasItsExactBytesAndReadsBack) {
    for (const WireCase& wire_case : wire_cases()) {
        SCOPED_TRACE(wire_case.name);
        // A connection with no input captures what is sent. The read-back uses the expected bytes
        // rather than writer.sent(), so both directions are pinned to the table, and input_left of
        // 0 shows the reader took every byte.
        MemoryConnection writer;
        wire_case.write(*writer.connection);
        EXPECT_EQ(writer.sent(), wire_case.expected);

        MemoryConnection reader(wire_case.expected);
        wire_case.read_back(*reader.connection);
        EXPECT_EQ(reader.transport->input_left(), 0u);
    }
}

TEST(WireBytes, BufferingEdge) {
    // already_buffered bytes are written first and must stay buffered; sent_at_once lists the
    // socket writes that the second write then caused, in order.
    struct Case {
        size_t already_buffered;
        size_t write;
        std::vector<size_t> sent_at_once;  // socket writes the write caused
        size_t buffered_after;
    };
    // From the rows: a write of 4194304 bytes or more flushes anything pending and then goes to
    // the socket directly; a smaller write is buffered while the total stays at most 4194303, and
    // otherwise the pending bytes are flushed first, as with 1 + 4194303.
    const Case cases[] = {
        {0, 4194303, {}, 4194303},          // fits the buffer
        {0, 4194304, {4194304}, 0},         // goes to the socket directly
        {1, 4194302, {}, 4194303},          // fills the buffer exactly
        {1, 4194303, {1}, 4194303},         // flushes the byte, then buffers
        {100, 4194304, {100, 4194304}, 0},  // flushes, then sends directly
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.already_buffered << " + " << c.write);
        MemoryConnection conn;
        conn.connection->write(Bytes(c.already_buffered, 0xAA).data(), c.already_buffered);
        ASSERT_TRUE(conn.transport->write_sizes().empty());

        const Bytes data(c.write, 0x55);
        conn.connection->write(data.data(), data.size());
        EXPECT_EQ(conn.transport->write_sizes(), c.sent_at_once);
        EXPECT_EQ(conn.connection->buffered(), c.buffered_after);
        Bytes expected(c.already_buffered, 0xAA);
        expected.insert(expected.end(), data.begin(), data.end());
        // EXPECT_TRUE on == keeps a failure from printing two multi-megabyte vectors.
        EXPECT_TRUE(conn.sent() == expected);  // in order, nothing lost, nothing twice
    }
}

}  // namespace
}  // namespace backup::net
