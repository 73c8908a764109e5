// One server connection's service of the local repository: the dispatch
// table of the LAN requests onto the repository's object store and
// catalogue. The repository's shared lock is taken for each request once
// its body arrived and let go with its answer, so a clean or a repair never
// waits for a peer that merely stays connected (and each request counts as
// activity). Requests name objects and records, never files: nothing a
// peer sends reaches the file system as a path.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "src/content/repo.h"
#include "src/net/byte_buffer.h"
#include "src/net/envelope_check.h"
#include "src/net/net_message.h"
#include "src/net/request_body.h"
#include "src/net/request_handler.h"

namespace backup::net {

class RepositorySession : public RequestHandler {
  public:
    // Messages (the settings push) go to `on_message`; without one they are
    // answered unsupported.
    explicit RepositorySession(RepoPtr repo, MessageHandler on_message = {});

    void handle(NetConnection& c, const RequestHeader& header) override;

  private:
    using Handler = void (RepositorySession::*)(NetConnection&, RequestBody&);
    struct Entry {
        uint32_t version = 0;
        Handler handler = nullptr;
    };
    static const Entry kDispatch[kOpcodeCount];

    void exists(NetConnection& c, RequestBody& body);
    void read_raw(NetConnection& c, RequestBody& body);
    void write_raw(NetConnection& c, RequestBody& body);
    void replace_raw(NetConnection& c, RequestBody& body);
    void list_devices(NetConnection& c, RequestBody& body);
    void add_backup(NetConnection& c, RequestBody& body);
    void list_tasks(NetConnection& c, RequestBody& body);
    void get_task_path(NetConnection& c, RequestBody& body);
    void list_backups(NetConnection& c, RequestBody& body);
    void get_backup(NetConnection& c, RequestBody& body);
    void set_compress(NetConnection& c, RequestBody& body);
    void commit(NetConnection& c, RequestBody& body);
    void message(NetConnection& c, RequestBody& body);

    // Reads the envelope of a write or replace into this connection's
    // buffer; false when it cannot be opened under its id.
    bool receive_envelope(NetConnection& c, const EnvelopeBody& body);

    RepoPtr repo_;
    MessageHandler on_message_;
    Repository::SharedGuard held_;  // the shared lock, during one request
    ByteBuffer envelope_;  // per connection, see envelope_check.h
    EnvelopeScratch scratch_;
};

// The session of a connection to this installation: its default repository.
std::unique_ptr<RequestHandler> serve_default_repository(NetConnection& c);
// The same, with messages handed to `on_message`.
std::function<std::unique_ptr<RequestHandler>(NetConnection&)> serve_default_repository_with(
    MessageHandler on_message);

}  // namespace backup::net
