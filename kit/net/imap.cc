/*
 * Runs IMAP commands over one connection. open builds a TLS transport, trusting CA files from the
 * constructor and from an environment variable, wraps it in an IOStream and reads the greeting,
 * which sets state_. Each command goes out through send with a fresh tag. read_response passes
 * every untagged line to a Response handler until the tagged line, whose status the handler turns
 * into a Result. The handler classes here collect one command's details: the appended UID, an
 * existing mailbox, the answer text or a fetched body. A greeting or APPEND answer that cannot be
 * read calls drop, which discards the stream and sets state_ to logged_out.
 */
#include "kit/net/imap.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <vector>

#include <boost/system/system_error.hpp>

#include "kit/net/imap_fetch_response.h"
#include "kit/net/imap_io_stream.h"
#include "kit/net/imap_response.h"
#include "kit/net/imap_syntax.h"
#include "kit/net/tls_transport.h"

namespace kit::net {
namespace {

constexpr const char* ca_file_variable = "STOWBOX_IMAP_CA_FILE";

// Picks the new message's UID out of "[APPENDUID uidvalidity uid]" (UIDPLUS).
class AppendResp : public Imap::Response {
  public:
    explicit AppendResp(std::uint32_t& uid) : uid_(uid) {}

    void on_code(const std::string& code, const std::optional<std::string>& text) override {
        if (code != "APPENDUID" || !text) return;
        // The code text is "uidvalidity uid": the number after the first space is taken, and a
        // zero UID leaves the caller's value as it was.
        const auto space = text->find(' ');
        if (space == std::string::npos) return;
        std::istringstream rest(text->substr(space + 1));
        if (const auto uid = imap::read_number32(rest); uid && *uid != 0) uid_ = *uid;
    }

  private:
    std::uint32_t& uid_;
};

// Recognises the answers that mean the mailbox is already there: the standard response code
// (RFC 5530) and the text of the mail provider the client was first written for.
class CreateResp : public Imap::Response {
  public:
    void on_code(const std::string& code, const std::optional<std::string>&) override {
        // exists_ is set whatever the status; create() only looks at it when the answer was NO.
        if (code == "ALREADYEXISTS") exists_ = true;
    }
    void on_text(const std::string& text) override {
        if (text == "CREATE Folder exist") exists_ = true;
    }
    bool exists() const { return exists_; }

  private:
    bool exists_ = false;
};

// Keeps the text of the tagged answer, so a refusal can be shown in the server's words.
class TextResp : public Imap::Response {
  public:
    void on_text(const std::string& text) override { text_ = text; }
    const std::string& text() const { return text_; }

  private:
    std::string text_;
};

// Copies every body item into the caller's stream.
class Fetcher : public Imap::FetchResponse {
  public:
    explicit Fetcher(std::ostream& out) : out_(out) {}

    void on_body(const std::string&, std::istream& content) override {
        char chunk[16 * 1024];
        // read fails on the last, short piece, but gcount still covers it: 20000 bytes go out as
        // 16384, then 3616. Writing stops at the first failing write to out.
        while (content.read(chunk, sizeof chunk) || content.gcount() > 0) {
            if (!out_.write(chunk, content.gcount())) return;
        }
    }

  private:
    std::ostream& out_;
};

std::string format_tag(std::uint32_t counter) {
    char text[16];
    // Counter 7 gives A0007; wider values keep all their digits, so 12345 gives A12345.
    std::snprintf(text, sizeof text, "A%04" PRIu32, counter);
    return text;
}

std::vector<std::string> ca_files(const std::string& configured) {
    std::vector<std::string> files;
    // The configured file comes first, then the one named by the environment variable; empty
    // values are skipped.
    if (!configured.empty()) files.push_back(configured);
    if (const char* from_environment = std::getenv(ca_file_variable);
        from_environment && *from_environment)
        files.emplace_back(from_environment);
    return files;
}

}  // namespace

Imap::Imap(std::string extra_ca_file) : extra_ca_file_(std::move(extra_ca_file)) {}

Imap::~Imap() = default;

Imap::Result Imap::open(const std::string& host, const std::string& port) {
    disconnect();
    open_error_.clear();
    open_errno_ = 0;
    const std::string server = "the IMAP server " + host + ":" + port + ": ";
    std::unique_ptr<TlsTransport> transport;
    try {
        transport = std::make_unique<TlsTransport>(host, port, ca_files(extra_ca_file_));
    } catch (const boost::system::system_error& e) {
        open_error_ = server + e.what();
        // Only system-category errors carry an errno, such as a refused connect; other categories
        // leave it at 0.
        if (e.code().category() == boost::system::system_category()) open_errno_ = e.code().value();
        return broken;
    } catch (const std::exception& e) {  // bad_alloc, a CA file that cannot be read
        open_error_ = server + e.what();
        return broken;
    }
    return open(std::move(transport));
}

Imap::Result Imap::open(std::unique_ptr<Transport> transport) {
    disconnect();
    stream_ = std::make_unique<IOStream>(std::move(transport));
    return read_greeting();
}

Imap::Result Imap::read_greeting() {
    auto& in = *stream_;
    // The greeting must begin with "* "; anything else drops the connection as broken.
    if (!imap::consume(in, '*') || !imap::consume(in, ' ')) return drop(broken);
    const std::string status = imap::read_atom(in);
    imap::consume(in, ' ');
    // A throwaway handler reads the greeting's code and text before the rest of the line is
    // discarded.
    Response().read_code_and_text(in);
    imap::discard_line(in);
    if (status == "OK") {
        state_ = not_authenticated;
        return ok;
    }
    if (status == "PREAUTH") {
        state_ = authenticated;
        return preauth;
    }
    return drop(status == "BYE" ? bye : broken);
}

Imap::Result Imap::login(std::string_view user, std::string_view password,
                         std::string* answer_text) {
    const auto user_text = imap::astring(user);
    const auto password_text = imap::astring(password);
    // A value that imap::astring cannot express gives bad before anything is sent.
    if (!user_text || !password_text) return bad;
    TextResp answer;
    const Result result = run("LOGIN " + *user_text + ' ' + *password_text, answer);
    if (result == ok) state_ = authenticated;
    if (answer_text != nullptr) *answer_text = answer.text();
    return result;
}

Imap::Result Imap::create(std::string_view mailbox) {
    const auto name = imap::astring(mailbox);
    if (!name) return bad;
    CreateResp answer;
    const Result result = run("CREATE " + *name, answer);
    // For example, a tagged NO carrying [ALREADYEXISTS] comes back as ok.
    return result == no && answer.exists() ? ok : result;
}

Imap::Result Imap::select(std::string_view mailbox) {
    const auto name = imap::astring(mailbox);
    if (!name) return bad;
    return run("SELECT " + *name);
}

Imap::Result Imap::append(std::string_view mailbox, std::string_view message, std::uint32_t& uid) {
    const auto name = imap::quoted(mailbox);
    if (!name) return bad;
    // The literal's length in bytes goes in braces. The server has to answer with a continuation
    // before the message may follow.
    if (!send("APPEND " + *name + " (\\Seen) {" + std::to_string(message.size()) + "}"))
        return broken;
    return read_append_answer(message, uid);
}

// The message goes out only after the continuation request. An untagged answer in its place
// ends the command; so does anything else, and then the connection is dropped.
Imap::Result Imap::read_append_answer(std::string_view message, std::uint32_t& uid) {
    auto& in = *stream_;
    const int first = in.get();
    if (first == '+') {
        imap::discard_line(in);
        in.write(message.data(), static_cast<std::streamsize>(message.size()));
        in << "\r\n" << std::flush;
        AppendResp answer(uid);
        return read_response(answer);
    }
    if (first == '*') {
        imap::consume(in, ' ');
        // lookahead peeks without consuming, so the BYE word is skipped only when it is there, and
        // the code and text are read either way.
        if (stream_->lookahead(4) == "BYE ") in.ignore(4);
        Response().read_code_and_text(in);
        // The server may still be waiting for the literal: nothing more can be said on this
        // connection without being taken as message data.
        return drop(bye);
    }
    return drop(broken);
}

Imap::Result Imap::uid_store_deleted(std::uint32_t uid) {
    return run("UID STORE " + std::to_string(uid) + " +FLAGS (\\Deleted)");
}

Imap::Result Imap::uid_fetch_part(std::uint32_t uid, std::string_view part, std::uint64_t length,
                                  std::ostream& out) {
    std::string text = "UID FETCH " + std::to_string(uid) + " (BODY[";
    text += part;
    text += ']';
    // With uid 42, part TEXT and length 1024, the command is UID FETCH 42 (BODY[TEXT]<0.1024>);
    // length 0 fetches the whole part.
    if (length != 0) text += "<0." + std::to_string(length) + '>';
    text += ')';
    Fetcher fetcher(out);
    return run(text, fetcher);
}

Imap::Result Imap::command(std::string_view text, Response& handler) {
    return run(text, handler);
}

Imap::Result Imap::close_mailbox() {
    const Result result = run("CLOSE");
    // A successful CLOSE returns the session to the authenticated state.
    if (result == ok) state_ = authenticated;
    return result;
}

Imap::Result Imap::logout() {
    return run("LOGOUT");
}

void Imap::disconnect() {
    stream_.reset();
    state_ = logged_out;
}

Imap::Result Imap::drop(Result result) {
    disconnect();
    return result;
}

bool Imap::send(std::string_view text) {
    if (!stream_) return false;
    // The counter is incremented before use, so the first tag is A0001. tag_ is kept so
    // read_response can match the tagged answer.
    tag_ = format_tag(++tag_counter_);
    *stream_ << tag_ << ' ' << text << "\r\n" << std::flush;
    return true;
}

Imap::Result Imap::run(std::string_view text, Response& handler) {
    if (!send(text)) return broken;
    return read_response(handler);
}

Imap::Result Imap::run(std::string_view text) {
    Response plain;
    return run(text, plain);
}

Imap::Result Imap::read_response(Response& handler) {
    auto& in = *stream_;
    // Each untagged line goes to the handler. Then any literals it left unread and the rest of the
    // line are skipped, so the next pass starts at a fresh line.
    while (imap::consume(in, '*')) {
        imap::consume(in, ' ');
        if (stream_->lookahead(4) == "BYE ") {
            in.ignore(4);
            handler.read_code_and_text(in);
            imap::discard_line(in);
            // An untagged BYE returns before any tagged answer is read, and it does not drop the
            // stream.
            return bye;
        }
        handler.on_untagged(in);
        imap::skip_line_with_literals(in);
        imap::discard_line(in);
    }
    // An answer under any other tag gives bad after its line is discarded.
    if (imap::read_tag(in) != tag_) {
        imap::discard_line(in);
        return bad;
    }
    imap::consume(in, ' ');
    const Result result = handler.on_tagged(in);
    imap::discard_line(in);
    return result;
}

}  // namespace kit::net
