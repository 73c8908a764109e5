// A server reads each request body by its opcode's layout inside the
// announced length: what it cannot serve is drained so the next request is
// read in step, and a body of the wrong length closes the connection.
#include "src/net/request_body.h"

#include <gtest/gtest.h>

#include <boost/system/system_error.hpp>
#include <functional>
#include <ios>
#include <new>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>

#include "src/base/exception.h"
#include "src/net/request_handler.h"
#include "src/net/request_loop.h"
#include "src/net/server_feed.h"
#include "src/net/wire_limits.h"
#include "src/net/wire_read.h"
#include "tests/src/net/memory_connection.h"

namespace backup::net {
namespace {

using testing::Bytes;
using testing::concat;
using testing::MemoryConnection;
using testing::u32_bytes;
using testing::u64_bytes;

// Lays out the header as the server reads it: the opcode low byte first (opcode 0x0102 gives 0x02,
// 0x01), the version byte, five zero bytes, then the body length as u64_bytes encodes it.
Bytes header(uint16_t opcode, uint64_t body_length, uint8_t version = 0) {
    Bytes h = {
        static_cast<uint8_t>(opcode), static_cast<uint8_t>(opcode >> 8), version, 0, 0, 0, 0, 0};
    const Bytes length = u64_bytes(body_length);
    h.insert(h.end(), length.begin(), length.end());
    return h;
}

// The id is 32 bytes of 0x11, so a test that reads this request after another one can check byte
// 31 to prove that the earlier body was consumed to its last byte.
Bytes exists_request() {
    return concat({header(kOpExists, 32), Bytes(32, 0x11)});
}

// Runs `work` for the first request, answers ok to the next.
class ThrowingOnce : public RequestHandler {
  public:
    // The work runs on the first request only, which lets one connection show both a failed answer
    // and the normal answer that follows it.
    explicit ThrowingOnce(std::function<void()> work) : work_(std::move(work)) {}
    void handle(NetConnection& c, const RequestHeader& header) override {
        // The body window is open before the work runs. When the work throws, the drain and the
        // answer below are skipped, so serve_request has to drain the body and write the code
        // itself for the expected bytes to match.
        c.begin_body(header.body_length);
        // std::exchange returns the old flag and clears it, so the first call sees true and every
        // later call sees false.
        if (std::exchange(first_, false)) work_();
        c.drain_body();
        const Bytes answer = u32_bytes(0);
        c.write(answer.data(), answer.size());
    }

  private:
    std::function<void()> work_;
    bool first_ = true;
};

// What the handler's work throws, foreign or not, is answered with a code
// after the body is drained, and the next request is read in step.
TEST(RequestBody, AHandlersExceptionIsAnsweredAndTheConnectionStaysInStep) {
    struct Case {
        const char* name;
        std::function<void()> work;
        StatusCode answered;
    };
    // The library's own Exception keeps its code, bad_alloc and logic_error become failed, and
    // ios_base::failure becomes os_error.
    const Case cases[] = {
        {"Exception", [] { STOWBOX_THROW_MSG(not_found, 0, "no such object"); }, not_found},
        {"bad_alloc", [] { throw std::bad_alloc(); }, failed},
        {"logic_error", [] { throw std::logic_error("not idle"); }, failed},
        {"ios_base::failure", [] { throw std::ios_base::failure("stream"); }, os_error},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Two exists requests sit back to back. The second parses only if the first body was
        // drained after the throw.
        MemoryConnection conn(concat({exists_request(), exists_request()}));
        ThrowingOnce handler(c.work);
        serve_request(*conn.connection, handler);
        serve_request(*conn.connection, handler);
        // The connection sends two four-byte answers: the case's code cast to uint32, then the
        // handler's 0.
        EXPECT_EQ(conn.sent(), concat({u32_bytes(static_cast<uint32_t>(c.answered)), u32_bytes(0)}));
    }
}

TEST(RequestBody, UnservableBodiesAreDrainedAndAnswered) {
    struct Case {
        std::string name;
        Bytes request;
        StatusCode status;
    };
    // Unknown opcodes and a nonzero version byte are refused with unsupported. Bodies too short
    // for the opcode's layout, or bigger than the envelope buffer, are refused with failed. Each
    // of these bodies is drained whole.
    const Case cases[] = {
        {"unassigned opcode 5", concat({header(5, 10), Bytes(10, 0xAB)}), unsupported},
        {"unassigned opcode 0", concat({header(0, 3), Bytes(3, 0)}), unsupported},
        {"opcode 19 and up", concat({header(0xFFFF, 0)}), unsupported},
        {"version byte 1", concat({header(kOpExists, 32, 1), Bytes(32, 0)}), unsupported},
        {"write shorter than an id", concat({header(kOpWriteRaw, 10), Bytes(10, 0)}), failed},
        {"replace of an empty body", header(kOpReplaceRaw, 0), failed},
        {"write larger than the envelope buffer",
         concat({header(kOpWriteRaw, 32 + kMaxEnvelope + 1), Bytes(32 + kMaxEnvelope + 1, 0)}),
         failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case is followed by an exists request, so a refusal that left bytes unread would
        // make the next header misparse.
        MemoryConnection conn(concat({c.request, exists_request()}));
        const auto body =
            read_request_body(*conn.connection, read_request_header(*conn.connection));
        ASSERT_TRUE(std::holds_alternative<RefusedBody>(body));
        EXPECT_EQ(std::get<RefusedBody>(body).status, c.status);
        // The window is closed, so every byte of the refused body has been consumed.
        EXPECT_FALSE(conn.connection->in_body());

        const auto next =
            read_request_body(*conn.connection, read_request_header(*conn.connection));
        ASSERT_TRUE(std::holds_alternative<IdBody>(next));
        // Byte 31 is the last byte of the 0x11 id, so a stream that is off by even one byte would
        // not give 0x11 here.
        EXPECT_EQ(std::get<IdBody>(next).id.bytes[31], 0x11);
    }
}

TEST(RequestBody, EnvelopeIsLeftInTheWindowForTheHandler) {
    MemoryConnection conn(
        concat({header(kOpWriteRaw, 32 + 100), Bytes(32, 0x22), Bytes(100, 0x33)}));
    // For a write, only the 32-byte id is consumed. The envelope length is derived as 132 − 32 =
    // 100, and those bytes stay in the window.
    const auto body = read_request_body(*conn.connection, read_request_header(*conn.connection));
    ASSERT_TRUE(std::holds_alternative<EnvelopeBody>(body));
    EXPECT_EQ(std::get<EnvelopeBody>(body).envelope_length, 100u);
    EXPECT_EQ(conn.connection->body_left(), 100u);

    uint8_t envelope[100];
    conn.connection->read_exact(envelope, sizeof envelope);
    // end_body closes the window once the handler has read exactly the body_left bytes.
    conn.connection->end_body();
    EXPECT_EQ(envelope[99], 0x33);
}

TEST(RequestBody, BodyOfAnotherLengthThanAnnouncedClosesTheConnection) {
    struct Case {
        std::string name;
        Bytes request;
    };
    // The exists body must be exactly 32 bytes, so 33 and 31 both fail. list_tasks announces 8
    // bytes, but its text takes 4 + 6 = 10. Commit takes no body, and get_backup does not take 35
    // bytes.
    const Case cases[] = {
        {"handler would leave a byte", concat({header(kOpExists, 33), Bytes(33, 0)})},
        {"handler would read past the body", concat({header(kOpExists, 31), Bytes(40, 0)})},
        {"text inside runs past the body",
         concat({header(kOpListTasks, 8), u32_bytes(6), Bytes(6, 'x')})},
        {"commit with a body", concat({header(kOpCommit, 1), Bytes(1, 0)})},
        {"get_backup of 35", concat({header(kOpGetBackup, 35), Bytes(35, 0)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MemoryConnection conn(c.request);
        // A mismatch surfaces as system_error, and the transport is aborted so the misframed
        // stream is not read any further.
        EXPECT_THROW(read_request_body(*conn.connection, read_request_header(*conn.connection)),
                     boost::system::system_error);
        EXPECT_TRUE(conn.transport->aborted());
    }
}

TEST(ServerFeed, CountsWholeRequestsAndIsDeterministic) {
    const Bytes three = concat({exists_request(), header(5, 10), Bytes(10, 0), exists_request()});
    EXPECT_EQ(feed_server_requests(three.data(), three.size()), 3u);
    // Dropping the last byte cuts the third request short, so only the two whole requests count.
    // Empty input counts zero.
    EXPECT_EQ(feed_server_requests(three.data(), three.size() - 1), 2u);
    EXPECT_EQ(feed_server_requests(nullptr, 0), 0u);

    // Arbitrary bytes end the feed cleanly, the same way every time.
    std::mt19937 random(20);
    // The seed is fixed, so every run feeds the same inputs. Three bytes in four are drawn below
    // 20, so headers often carry small opcodes and short lengths and parsing goes past the first
    // header.
    for (int round = 0; round < 2000; ++round) {
        Bytes input(random() % 200);
        for (auto& b : input)
            b = static_cast<uint8_t>(random() % 4 == 0 ? random() : random() % 20);
        const size_t first = feed_server_requests(input.data(), input.size());
        // The same bytes fed twice must give the same count. Any state kept between feeds would
        // break this.
        EXPECT_EQ(feed_server_requests(input.data(), input.size()), first);
    }
}

}  // namespace
}  // namespace backup::net
