/*
 * Opens the header's body window, refuses any version above 0, and then reads the fields in the
 * order of the opcode's layout. Unknown opcodes and envelope lengths out of range are drained and
 * returned as RefusedBody. The window is closed here for every body except an envelope, whose
 * bytes the session still has to read.
 */
#include "src/net/request_body.h"

#include "src/net/wire_limits.h"
#include "src/net/wire_read.h"

namespace backup::net {

namespace {

RequestBody refuse(NetConnection& c, Status status) {
    c.drain_body();
    return RefusedBody{status};
}

RequestBody read_envelope_body(NetConnection& c, uint64_t body_length) {
    // Without this check "body length - 32" would wrap to a huge length.
    if (body_length < Id::kBytes || body_length - Id::kBytes > kMaxEnvelope)
        return refuse(c, failed);
    // The envelope is whatever follows the id: the body length minus Id::kBytes, already checked
    // to be no more than kMaxEnvelope.
    return EnvelopeBody{read_id(c), body_length - Id::kBytes};
}

RequestBody read_by_layout(NetConnection& c, const RequestHeader& header) {
    switch (header.opcode) {
        case kOpExists:
            return IdBody{read_id(c)};
        // Braced lists evaluate left to right: the fields are read in wire order.
        case kOpReadRaw:
            return ReadRawBody{read_id(c), read_u64(c)};
        case kOpWriteRaw:
        case kOpReplaceRaw:
            return read_envelope_body(c, header.body_length);
        case kOpListDevices:
        case kOpCommit:
            return EmptyBody{};
        case kOpAddBackup:
            return RecordBody{read_record(c)};
        case kOpListTasks:
            return DeviceBody{read_text(c)};
        case kOpGetTaskPath:
        case kOpListBackups:
            return TaskBody{read_i64(c)};
        case kOpGetBackup:
            return GetBackupBody{read_id(c), read_u32(c)};
        case kOpSetCompress:
            return SetCompressBody{read_id(c), read_record(c)};
        case kOpMessage:
            return MessageBody{read_text(c), read_u32(c), read_bytes(c, kMaxMessageData)};
        default:
            return refuse(c, unsupported);
    }
}

}  // namespace

RequestBody read_request_body(NetConnection& c, const RequestHeader& header) {
    c.begin_body(header.body_length);
    // Checked before any field is read: the window has just been opened, so refuse drains the
    // whole announced body.
    if (header.version > 0) return refuse(c, unsupported);
    RequestBody body = read_by_layout(c, header);
    // Skipped when the window is no longer open, as after a refused body was drained. An
    // EnvelopeBody keeps its window open for the session to read.
    if (c.in_body() && !std::holds_alternative<EnvelopeBody>(body)) c.end_body();
    return body;
}

}  // namespace backup::net
