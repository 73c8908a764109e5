/*
 * Serves one authenticated connection's requests against a repository. handle reads the body by
 * its opcode's layout and answers a refused body with its status. Otherwise it looks the handler
 * up in kDispatch, which is indexed by opcode. A write or replace has its envelope read into the
 * connection's buffer and checked first. Then the shared lock is taken into held_ and let go when
 * the handler returns, or earlier by read_raw. Each handler writes the repository's status code
 * and, on ok, its answer.
 */
#include "src/net/repository_session.h"

#include <algorithm>

#include "src/net/net_message.h"
#include "src/net/wire_read.h"
#include "src/net/wire_write.h"
#include "src/repository/repository.h"
#include "src/store/object.h"

namespace backup::net {

// Opcodes without a handler are drained and answered unsupported while the
// body is read (request_body.cc); every version is 0.
const RepositorySession::Entry RepositorySession::kDispatch[kOpcodeCount] = {
    {},
    {0, &RepositorySession::exists},
    {0, &RepositorySession::read_raw},
    {0, &RepositorySession::write_raw},
    {0, &RepositorySession::replace_raw},
    {},
    {},
    {0, &RepositorySession::list_devices},
    {0, &RepositorySession::add_backup},
    {},
    {0, &RepositorySession::list_tasks},
    {0, &RepositorySession::get_task_path},
    {0, &RepositorySession::list_backups},
    {0, &RepositorySession::get_backup},
    {0, &RepositorySession::set_compress},
    {},
    {},
    {0, &RepositorySession::commit},
    {0, &RepositorySession::message},
};

RepositorySession::RepositorySession(RepoPtr repo, MessageHandler on_message)
    : repo_(std::move(repo)), on_message_(std::move(on_message)) {}

void RepositorySession::handle(NetConnection& c, const RequestHeader& header) {
    // The body is read before anything else, so even a refused request leaves the connection at
    // the next header.
    RequestBody body = read_request_body(c, header);
    if (const auto* refused = std::get_if<RefusedBody>(&body)) {
        write_i32(c, refused->status.code());
        return;
    }
    // Only reached for a body read_request_body accepted, which keeps the opcode inside the
    // kOpcodeCount entries of the table.
    const Entry& entry = kDispatch[header.opcode];
    if (!entry.handler || entry.version < header.version) {  // read_request_body refuses these
        if (c.in_body()) c.drain_body();
        write_i32(c, unsupported);
        return;
    }
    // An envelope is received before the lock: a slow sender holds nothing.
    if (const auto* envelope = std::get_if<EnvelopeBody>(&body);
        envelope && !receive_envelope(c, *envelope))
        return write_i32(c, failed);
    // Taken only after the body and any envelope have fully arrived, so the lock is held for the
    // repository work and the answer alone.
    held_ = repo_->lock_shared();
    // Unlocks on every way out of the handler, including an exception. The owns_lock check lets
    // read_raw release the lock early without a second unlock here.
    const struct Release {
        Repository::SharedGuard& held;
        ~Release() {
            if (held.owns_lock()) held.unlock();
        }
    } release{held_};
    (this->*entry.handler)(c, body);
}

void RepositorySession::exists(NetConnection& c, RequestBody& body) {
    write_i32(c, repo_->exists(std::get<IdBody>(body).id) ? ok : not_found);
}

void RepositorySession::read_raw(NetConnection& c, RequestBody& body) {
    const auto& request = std::get<ReadRawBody>(body);
    // Caps the read at both the peer's stated capacity and the envelope buffer's limit. For
    // example, a capacity of 100 reads 100 bytes, while a capacity above kMaxEnvelope is held to
    // kMaxEnvelope.
    uint64_t length = std::min<uint64_t>(request.capacity, kMaxEnvelope);
    repo_->read_raw(envelope_.at_least(length), length,
                    request.id);  // absent: not_found, answered so
    held_.unlock();  // the envelope is ours now; a slow reader of it holds nothing
    write_i32(c, ok);
    write_u64(c, length);
    c.write(envelope_.data(), length);
}

bool RepositorySession::receive_envelope(NetConnection& c, const EnvelopeBody& body) {
    // The envelope's bytes are the rest of the body window that read_request_body left open.
    // end_body closes that window once they are in.
    c.read_exact(envelope_.at_least(body.envelope_length), body.envelope_length);
    c.end_body();
    // Checks that the envelope opens under the request's id with the repository's cipher. scratch_
    // is reused across requests as the working space.
    return envelope_opens(envelope_.data(), body.envelope_length, body.id, repo_->cipher(),
                          scratch_);
}

// envelope_ already holds this request's envelope, read and checked in handle before the lock.
// Only the repository's status code is answered.
void RepositorySession::write_raw(NetConnection& c, RequestBody& body) {
    const auto& request = std::get<EnvelopeBody>(body);
    write_i32(c, repo_->write_raw(envelope_.data(), request.envelope_length, request.id).code());
}

void RepositorySession::replace_raw(NetConnection& c, RequestBody& body) {
    const auto& request = std::get<EnvelopeBody>(body);
    write_i32(c, repo_->replace_raw(envelope_.data(), request.envelope_length, request.id).code());
}

void RepositorySession::list_devices(NetConnection& c, RequestBody&) {
    DeviceList devices;
    const Status s = repo_->list_devices(devices);
    write_i32(c, s.code());
    if (s == ok)
        write_list(c, devices, [](NetConnection& c, const auto& d) { write_text(c, d.view()); });
}

void RepositorySession::add_backup(NetConnection& c, RequestBody& body) {
    // Taken by reference: the record as it stands after add_backup is what is sent back on ok.
    BackupInfo& record = std::get<RecordBody>(body).record;
    const Status s = repo_->add_backup(record);
    write_i32(c, s.code());
    if (s == ok) write_record(c, record);
}

void RepositorySession::list_tasks(NetConnection& c, RequestBody& body) {
    TaskIdList tasks;
    const Status s = repo_->list_tasks(std::get<DeviceBody>(body).device, tasks);
    write_i32(c, s.code());
    if (s == ok) write_list(c, tasks, write_i64);
}

void RepositorySession::get_task_path(NetConnection& c, RequestBody& body) {
    rtl::U8String path;
    const Status s = repo_->get_task_path(std::get<TaskBody>(body).task, path);
    write_i32(c, s.code());
    if (s == ok) write_text(c, path.view());
}

void RepositorySession::list_backups(NetConnection& c, RequestBody& body) {
    IdList backups;
    const Status s = repo_->list_backups(std::get<TaskBody>(body).task, backups);
    write_i32(c, s.code());
    if (s == ok) write_list(c, backups, write_id);
}

void RepositorySession::get_backup(NetConnection& c, RequestBody& body) {
    const auto& request = std::get<GetBackupBody>(body);
    // The record is built with the peer's mask before get_backup fills it, and it is written back
    // only on ok.
    BackupInfo record(request.mask);
    const Status s = repo_->get_backup(request.id, record);
    write_i32(c, s.code());
    if (s == ok) write_record(c, record);
}

void RepositorySession::set_compress(NetConnection& c, RequestBody& body) {
    auto& request = std::get<SetCompressBody>(body);
    write_i32(c, repo_->set_compress(request.id, request.record).code());
}

void RepositorySession::commit(NetConnection& c, RequestBody&) {
    repo_->commit();  // a failure is answered with its code
    write_i32(c, ok);
}

void RepositorySession::message(NetConnection& c, RequestBody& body) {
    const auto& m = std::get<MessageBody>(body);
    // The handler's own return value is the status sent to the peer; when no handler is set, the
    // answer is unsupported.
    write_i32(c, on_message_ ? on_message_(c.peer_identity(), m.name, m.value, m.data)
                             : static_cast<int32_t>(unsupported));
}

// Each connection opens its own repository through open_repository. No message handler is given,
// so message requests are answered unsupported.
std::unique_ptr<RequestHandler> serve_default_repository(NetConnection&) {
    return std::make_unique<RepositorySession>(open_repository(std::string(), false));
}

std::function<std::unique_ptr<RequestHandler>(NetConnection&)> serve_default_repository_with(
    MessageHandler on_message) {
    // on_message is moved into the closure once. Each connection's session then receives its own
    // copy through the by-value constructor parameter.
    return [on_message = std::move(on_message)](NetConnection&) -> std::unique_ptr<RequestHandler> {
        return std::make_unique<RepositorySession>(open_repository(std::string(), false),
                                                   on_message);
    };
}

}  // namespace backup::net
