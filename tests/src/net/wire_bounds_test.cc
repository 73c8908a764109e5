// Lengths a peer announces are refused before anything is allocated for
// them, and a request body is read inside its announced window.
#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <functional>
#include <string>

#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "tests/src/net/allocation_probe.h"
#include "tests/src/net/memory_connection.h"

namespace backup::net {
namespace {

using boost::system::errc::bad_message;
using boost::system::errc::message_size;
using testing::Bytes;
using testing::concat;
using testing::MemoryConnection;
using testing::u32_bytes;
using testing::u64_bytes;

// One row: the bytes a fresh in-memory connection will read, an optional body window opened first,
// the reader to run, and the error it must raise.
struct BoundCase {
    std::string name;
    Bytes input;
    std::optional<uint64_t> window;  // a request body of this length is open
    std::function<void(NetConnection&)> read;
    boost::system::errc::errc_t expected;
};

// Each input ends at the announced length with none of the announced bytes behind it, so the
// refusal has to come from the length alone. The node case first sends 48 zero bytes for type,
// mode, 32-byte id and mtime; the record case a mask of 0x800 ahead of the log length; the header
// case 8 bytes ahead of the u64 body length. The last three stay within the fixed limits but
// exceed their window, so they expect bad_message.
std::vector<BoundCase> bound_cases() {
    return {
        {"text over 64 KiB",
         u32_bytes(65537),
         {},
         [](NetConnection& c) { read_text(c); },
         message_size},
        {"text of 4 GiB",
         u32_bytes(0xFFFFFFFF),
         {},
         [](NetConnection& c) { read_text(c); },
         message_size},
        {"bytes over their limit",
         u32_bytes(17),
         {},
         [](NetConnection& c) { read_bytes(c, 16); },
         message_size},
        {"log text over 1 MiB",
         concat({u32_bytes(0x800), u32_bytes(1024 * 1024 + 1)}),
         {},
         [](NetConnection& c) { read_record(c); },
         message_size},
        {"node name over 64 KiB",
         concat({Bytes(48, 0), u32_bytes(1 << 20)}),
         {},
         [](NetConnection& c) { read_node(c); },
         message_size},
        {"id list of 4 G entries",
         u32_bytes(0xFFFFFFFF),
         {},
         [](NetConnection& c) { read_id_list(c); },
         message_size},
        {"task list of 4 G entries",
         u32_bytes(0xFFFFFFFF),
         {},
         [](NetConnection& c) { read_i64_list(c); },
         message_size},
        {"text list of 4 G entries",
         u32_bytes(0xFFFFFFFF),
         {},
         [](NetConnection& c) { read_text_list(c); },
         message_size},
        {"body length of 2^63",
         concat({{1, 0, 0, 0, 0, 0, 0, 0}, u64_bytes(1ull << 63)}),
         {},
         [](NetConnection& c) { read_request_header(c); },
         message_size},
        {"envelope larger than the caller's buffer",
         u64_bytes(4096),
         {},
         [](NetConnection& c) {
             // The envelope announces 4096 bytes for a 16-byte buffer, which must be refused
             // rather than written past.
             uint8_t buffer[16];
             read_sized_into(c, buffer, sizeof buffer);
         },
         message_size},
        {"text longer than what is left of the body", u32_bytes(1000), 10,
         [](NetConnection& c) { read_text(c); }, bad_message},
        {"list longer than what is left of the body", u32_bytes(1000), 40,
         [](NetConnection& c) { read_id_list(c); }, bad_message},
        {"field past the end of the body", u64_bytes(1), 4, [](NetConnection& c) { read_u64(c); },
         bad_message},
    };
}

TEST(WireBounds, OversizeLengthsCloseTheConnectionWithoutAllocating) {
    for (const BoundCase& bound : bound_cases()) {
        SCOPED_TRACE(bound.name);
        MemoryConnection conn(bound.input);
        if (bound.window) conn.connection->begin_body(*bound.window);
        size_t largest_allocation = 0;
        try {
            // The inner catch reads the probe while it is still alive, then rethrows so the outer
            // catch can check the error; largest_allocation stays 0 when nothing throws, and
            // ADD_FAILURE reports that case.
            testing::AllocationProbe probe;
            try {
                bound.read(*conn.connection);
            } catch (...) {
                largest_allocation = probe.largest();
                throw;
            }
            ADD_FAILURE() << "accepted";
        } catch (const boost::system::system_error& e) {
            EXPECT_EQ(e.code(), boost::system::errc::make_error_code(bound.expected));
            EXPECT_NE(std::string(e.what()).find("read"), std::string::npos);
        }
        // Staying under 4096 bytes shows nothing was sized from the announced length; 0xFFFFFFFF
        // list entries alone would take gigabytes.
        EXPECT_LT(largest_allocation, 4096u);
        EXPECT_TRUE(conn.transport->aborted());
    }
}

TEST(WireBounds, LimitsThemselvesAreAccepted) {
    // A text of exactly kMaxNameText bytes is accepted, so the limit is inclusive.
    MemoryConnection conn(concat({u32_bytes(kMaxNameText), Bytes(kMaxNameText, 'x')}));
    EXPECT_EQ(read_text(*conn.connection).size(), kMaxNameText);

    uint8_t buffer[16];
    // Sixteen announced bytes into a 16-byte buffer fill it completely; buffer[15] checks that the
    // last byte landed.
    MemoryConnection sized(concat({u64_bytes(16), Bytes(16, 7)}));
    EXPECT_EQ(read_sized_into(*sized.connection, buffer, sizeof buffer), 16u);
    EXPECT_EQ(buffer[15], 7);
}

TEST(BodyWindow, LeftoverBytesAreDetectedAndDrainingRestoresStep) {
    {
        // Four of the eight body bytes are read, so end_body finds four left over, throws and
        // aborts the connection.
        MemoryConnection conn(Bytes(8, 0));
        conn.connection->begin_body(8);
        read_u32(*conn.connection);
        EXPECT_EQ(conn.connection->body_left(), 4u);
        EXPECT_THROW(conn.connection->end_body(), boost::system::system_error);
        EXPECT_TRUE(conn.transport->aborted());
    }
    {
        // drain_body skips the 39996 unread body bytes and closes the window, so the 77 after the
        // body is read normally.
        MemoryConnection conn(concat({Bytes(40000, 0xEE), u32_bytes(77)}));
        conn.connection->begin_body(40000);
        read_u32(*conn.connection);
        conn.connection->drain_body();
        EXPECT_FALSE(conn.connection->in_body());
        EXPECT_EQ(read_u32(*conn.connection), 77u);
    }
    {
        MemoryConnection conn(Bytes(4, 0));
        conn.connection->begin_body(4);
        read_u32(*conn.connection);
        conn.connection->end_body();  // read exactly: fine
        EXPECT_FALSE(conn.transport->aborted());
    }
}

}  // namespace
}  // namespace backup::net
