// The batched operations in terms of the single ones, for stores where a
// batch saves nothing (memory, local packs).
#include "src/content/object_store.h"

#include "src/base/exception.h"
#include "src/store/object.h"

namespace backup {

std::vector<bool> ObjectReader::exists_many(std::span<const Id> ids) {
    std::vector<bool> present;
    present.reserve(ids.size());
    for (const Id& id : ids) present.push_back(exists(id));
    return present;
}

Status ObjectWriter::write_many(std::span<const EnvelopeRef> envelopes) {
    for (const EnvelopeRef& e : envelopes)
        if (const Status s = write_raw(e.bytes, e.length, e.id); s != ok) return s;
    return ok;
}

void ObjectReader::read_many(std::span<const Id> ids, const EnvelopeVisitor& visit) {
    std::vector<uint8_t> envelope(kMaxEnvelope);
    for (const Id& id : ids) {
        uint64_t length = envelope.size();
        try {
            read_raw(envelope.data(), length, id);
        } catch (const Exception& e) {
            if (e.code() != not_found) throw;
            visit(id, nullptr, 0);
            continue;
        }
        visit(id, envelope.data(), length);
    }
}

}  // namespace backup
