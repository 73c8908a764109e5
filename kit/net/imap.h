#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "kit/net/transport.h"

namespace kit::net {

// Small blocking IMAP4rev1 client over TLS, made for the mail repository: greeting, LOGIN,
// CREATE, SELECT, APPEND, UID FETCH of a body part, UID STORE of \Deleted, CLOSE, LOGOUT and
// any other tagged command read through a Response handler. One thread at a time.
class Imap {
  public:
    enum Result {
        ok = 0,        // tagged OK
        no = 1,        // tagged NO
        bad = 2,       // tagged BAD, another status word, another tag, or a broken stream
        preauth = 3,   // greeting PREAUTH
        bye = 4,       // untagged BYE (in APPEND: any untagged response before the continuation)
        go_ahead = 6,  // continuation request
        broken = 7,    // unexpected input; the connection was dropped
    };

    enum State {
        not_authenticated = 0,
        authenticated = 1,
        logged_out = 3,  // also: not connected
    };

    class IOStream;
    class Response;
    class MessageDataResponse;
    class FetchResponse;

    // `extra_ca_file` names a PEM file of further trusted roots (a private server's CA); the
    // environment variable STOWBOX_IMAP_CA_FILE may name one more.
    explicit Imap(std::string extra_ca_file = {});
    ~Imap();
    Imap(const Imap&) = delete;
    Imap& operator=(const Imap&) = delete;

    // Connects over TLS to `host` at `port` (decimal text) and reads the greeting. Nothing
    // the socket or TLS throws leaves it: a failed resolve, connect or handshake is `broken`,
    // and open_error() says why.
    Result open(const std::string& host, const std::string& port);
    // Why the last open(host, port) could not connect, naming the server
    // ("the IMAP server 127.0.0.1:993: handshake: ..."); empty when it connected.
    const std::string& open_error() const { return open_error_; }
    // The errno behind open_error(), 0 when there is none.
    int open_errno() const { return open_errno_; }
    // Reads the greeting over an already connected transport.
    Result open(std::unique_ptr<Transport> transport);

    // `answer_text`, when given, receives the text of the server's answer (its reason for a NO).
    Result login(std::string_view user, std::string_view password,
                 std::string* answer_text = nullptr);
    // An existing mailbox counts as created.
    Result create(std::string_view mailbox);
    Result select(std::string_view mailbox);
    // Appends `message` with the \Seen flag; `uid` receives the new message's UID when the server
    // reports it (UIDPLUS) and stays unchanged otherwise.
    Result append(std::string_view mailbox, std::string_view message, std::uint32_t& uid);
    Result uid_store_deleted(std::uint32_t uid);
    // Copies body part `part` of message `uid` into `out`, only its first `length` bytes when
    // `length` is not 0.
    Result uid_fetch_part(std::uint32_t uid, std::string_view part, std::uint64_t length,
                          std::ostream& out);
    // Sends `text` as a tagged command and reads the answer through `handler`.
    Result command(std::string_view text, Response& handler);
    Result close_mailbox();
    Result logout();
    void disconnect();

    State state() const { return state_; }
    // The tag of the last command sent: A0001, A0002, ...
    const std::string& tag() const { return tag_; }

  private:
    bool send(std::string_view text);
    Result run(std::string_view text, Response& handler);
    Result run(std::string_view text);
    Result read_response(Response& handler);
    Result read_greeting();
    Result read_append_answer(std::string_view message, std::uint32_t& uid);
    Result drop(Result result);

    std::string extra_ca_file_;
    std::string open_error_;
    int open_errno_ = 0;
    std::unique_ptr<IOStream> stream_;
    std::atomic<std::uint32_t> tag_counter_{0};
    std::string tag_;
    State state_ = logged_out;
};

}  // namespace kit::net
