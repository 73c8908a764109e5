#include "src/net/net_object_store.h"

#include "src/base/exception.h"
#include "src/net/request_header.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"

namespace backup::net {

bool NetObjectStore::exists(const Id& id) {
    NetLink::Request request(*link_, kOpExists, Id::kBytes);
    write_id(request.connection(), id);
    return request.status() == ok;
}

void NetObjectStore::read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) {
    NetLink::Request request(*link_, kOpReadRaw, Id::kBytes + 8);
    NetConnection& c = request.connection();
    write_id(c, id);
    write_u64(c, capacity);
    raise_status(request.status(), __LINE__);
    capacity = read_sized_into(c, buffer, capacity);
}

void NetObjectStore::send_envelope(uint16_t opcode, const uint8_t* envelope, uint64_t length,
                                   const Id& id, int line) {
    NetLink::Request request(*link_, opcode, Id::kBytes + length);
    NetConnection& c = request.connection();
    write_id(c, id);
    c.write(envelope, length);
    raise_status(request.status(), line);
}

Status NetObjectStore::write_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    send_envelope(kOpWriteRaw, envelope, length, id, __LINE__);
    return ok;
}

Status NetObjectStore::replace_raw(const uint8_t* envelope, uint64_t length, const Id& id) {
    send_envelope(kOpReplaceRaw, envelope, length, id, __LINE__);
    return ok;
}

Status NetObjectStore::remove(const Id&) {
    STOWBOX_THROW(unsupported, 0);
}

void NetObjectStore::list_objects(const IdPieceVisitor&) {
    STOWBOX_THROW(unsupported, 0);
}

void NetObjectStore::commit() {
    NetLink::Request request(*link_, kOpCommit, 0);
    raise_status(request.status(), __LINE__);
}

}  // namespace backup::net
