// The LAN server: a listener with its accept thread, and a
// detached thread per admitted connection that runs the TLS handshake with
// the organisation's key and the peer's authentication inside it, opens
// its session (by default the service of this installation's repository)
// and hands it each request until the peer closes or idles too long.
// Connections are bounded in number, in total and per remote address;
// those over the bound are closed at accept, without a thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "src/base/status.h"
#include "src/net/connection_table.h"
#include "src/net/handshake.h"
#include "src/net/net_connect.h"
#include "src/net/repository_session.h"
#include "src/net/request_handler.h"
#include "src/platform/clock.h"

namespace backup::net {

// Called once a peer is authenticated; what it raises ends the connection.
using SessionFactory = std::function<std::unique_ptr<RequestHandler>(NetConnection&)>;

struct NetServerConfig {
    std::optional<uint16_t> port;  // lan_port() when unset; 0 picks a free port
    Credentials credentials;
    AcceptOptions accept;
    ConnectionLimits limits;
    // How long the accept thread waits after the system refused an accept
    // (out of descriptors or memory) before it tries again, by `clock`.
    std::chrono::milliseconds accept_backoff{100};
    Clock* clock = &system_clock();
    // Told of each refused accept, with errno, on the accept thread; the
    // first of a run of them is also written to the diagnostic log.
    std::function<void(int os_error)> accept_failed;
    SessionFactory open_session = serve_default_repository;
};

// One LAN server: its listener, accept thread and connections. Owned by
// what hosts it (the agent, a test); two in one process share nothing.
class NetServer {
  public:
    NetServer();
    // Stops listening, shuts every connection's socket down and waits until
    // every connection ended.
    ~NetServer();
    NetServer(const NetServer&) = delete;
    NetServer& operator=(const NetServer&) = delete;

    // Listens on 0.0.0.0 when it does not listen yet; ok when it listens
    // now. Raises the open-file limit to the hard limit first. A port that
    // cannot be bound leaves the server off: os_error with the system
    // error, naming the port.
    Status start(const NetServerConfig& config);
    // With this installation's identity and port, serving its default
    // repository and handing messages to `on_message`.
    Status start(MessageHandler on_message = {});
    // Closes the listener and waits for the accept thread to end.
    // Connections already accepted keep running until their clients close
    // them (or the server is destroyed).
    void stop();
    // The port listened on, or 0 when the server is off.
    uint16_t port() const;
    // Connections admitted and not yet ended, authenticated or not.
    size_t connections() const;

  private:
    struct Listener;

    // Destroyed after the listener: no accept adds to it while it waits.
    ConnectionTable connections_;
    mutable std::mutex listener_mutex_;
    std::unique_ptr<Listener> listener_;
};

}  // namespace backup::net
