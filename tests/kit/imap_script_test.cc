// The client against scripted server answers over an in-memory transport: the parser's edge
// cases that a real server does not produce.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kit/net/imap.h"
#include "kit/net/imap_fetch_response.h"
#include "kit/net/transport.h"
#include "tests/kit/loopback_server.h"

namespace {

using kit::net::Imap;
using kit::net::Transport;

// Serves a fixed script in small pieces (so every parser step meets a buffer boundary) and
// records what the client sends.
class ScriptTransport : public Transport {
  public:
    // sent is shared so the test can read what went out after the transport has moved into the
    // client.
    ScriptTransport(std::string script, std::shared_ptr<std::string> sent, bool writable)
        : script_(std::move(script)), sent_(std::move(sent)), writable_(writable) {}

    std::size_t read_some(char* buffer, std::size_t size) override {
        // At most 5 bytes per read, and 0 once the script is used up, which the client sees as a
        // closed connection.
        const std::size_t count = std::min({size, std::size_t{5}, script_.size() - position_});
        script_.copy(buffer, count, position_);
        position_ += count;
        return count;
    }

    // With writable false nothing is recorded and every write fails, as if the connection broke.
    bool write_all(const char* data, std::size_t size) override {
        if (writable_) sent_->append(data, size);
        return writable_;
    }

  private:
    std::string script_;
    std::size_t position_ = 0;
    std::shared_ptr<std::string> sent_;
    bool writable_;
};

// Each session opens a client over a fresh ScriptTransport, so its first command is tagged A0001.
struct Session {
    Imap imap;
    std::shared_ptr<std::string> sent = std::make_shared<std::string>();
    Imap::Result greeting;

    explicit Session(const std::string& script, bool writable = true) {
        // The greeting's result is kept for the test to check.
        greeting = imap.open(std::make_unique<ScriptTransport>(script, sent, writable));
    }
};

// literal("x\r\n") gives "{3}\r\nx\r\n": the IMAP literal form, a byte count in braces, CRLF, then
// exactly that many bytes.
std::string literal(const std::string& content) {
    return "{" + std::to_string(content.size()) + "}\r\n" + content;
}

// UIDPLUS is the extension that defines APPENDUID.
const char* const greeting = "* OK [CAPABILITY IMAP4rev1 UIDPLUS] ready\r\n";

TEST(kit_imap_script, Greeting) {
    struct Case {
        const char* script;
        Imap::Result result;
        Imap::State state;
    };
    // OK and PREAUTH succeed, PREAUTH already authenticated; BYE, a non-IMAP line, an unknown
    // untagged word and an empty script all leave the client logged out.
    const Case cases[] = {
        {"* OK ready\r\n", Imap::ok, Imap::not_authenticated},
        {"* OK [CAPABILITY IMAP4rev1] ready\r\n", Imap::ok, Imap::not_authenticated},
        {"* PREAUTH welcome back\r\n", Imap::preauth, Imap::authenticated},
        {"* BYE too busy\r\n", Imap::bye, Imap::logged_out},
        {"HTTP/1.1 400 Bad Request\r\n", Imap::broken, Imap::logged_out},
        {"* HELLO\r\n", Imap::broken, Imap::logged_out},
        {"", Imap::broken, Imap::logged_out},
    };
    for (const auto& c : cases) {
        Session session(c.script);
        EXPECT_EQ(session.greeting, c.result) << c.script;
        EXPECT_EQ(session.imap.state(), c.state) << c.script;
    }
}

// One command against one scripted answer: the result and exactly what went out.
TEST(kit_imap_script, AnswersToACommand) {
    using Act = std::function<Imap::Result(Imap&)>;
    const Act select = [](Imap& imap) { return imap.select("INBOX"); };
    const Act create = [](Imap& imap) { return imap.create("Stowbox"); };
    const Act append = [](Imap& imap) {
        std::uint32_t uid = 0;
        return imap.append("Stowbox", "Subject: x\r\n\r\nbody", uid);
    };
    const std::string select_line = "A0001 SELECT INBOX\r\n";
    const std::string create_line = "A0001 CREATE Stowbox\r\n";
    const std::string append_line = "A0001 APPEND \"Stowbox\" (\\Seen) {18}\r\n";
    struct Case {
        const char* name;
        std::string answer;
        Act act;
        Imap::Result result;
        std::string sent;
    };
    // A tagged line with another tag, a continuation, an unknown status word, garbage or a closed
    // connection all end the command as bad, while literal contents that look like a status line
    // are read as data and never taken for the answer.
    const Case cases[] = {
        {"tagged OK", "* 3 EXISTS\r\nA0001 OK [READ-WRITE] done\r\n", select, Imap::ok,
         select_line},
        {"tagged NO", "A0001 NO no such mailbox\r\n", select, Imap::no, select_line},
        {"tagged BAD", "A0001 BAD what\r\n", select, Imap::bad, select_line},
        {"unknown status word", "A0001 MAYBE later\r\n", select, Imap::bad, select_line},
        {"another tag", "A0002 OK done\r\nA0001 OK done\r\n", select, Imap::bad, select_line},
        {"continuation instead of a status", "+ go on\r\nA0001 OK done\r\n", select, Imap::bad,
         select_line},
        {"untagged line ending in a literal that looks like a status",
         "* 1 FETCH (BODY[] " + literal("A0001 NO fake\r\n") + ")\r\nA0001 OK done\r\n", select,
         Imap::ok, select_line},
        {"untagged line with two literals",
         "* 1 FETCH (BODY[1] " + literal("x\r\n") + " BODY[2] " + literal("A0001 BAD\r\n") +
             ")\r\nA0001 OK done\r\n",
         select, Imap::ok, select_line},
        {"untagged BYE", "* 2 EXISTS\r\n* BYE [ALERT] shutting down\r\n", select, Imap::bye,
         select_line},
        {"untagged BAD is not BYE", "* BAD junk\r\nA0001 OK done\r\n", select, Imap::ok,
         select_line},
        {"garbage", std::string("\x01\x02\xff\xfe garbage\r\n", 14), select, Imap::bad,
         select_line},
        {"garbage without a line end", std::string(100000, 'z'), select, Imap::bad, select_line},
        {"closed before answering", "", select, Imap::bad, select_line},
        {"closed mid-response", "* 1 FETCH (UID 7", select, Imap::bad, select_line},
        {"closed inside the status line", "A0001 O", select, Imap::bad, select_line},
        {"literal longer than what follows", "* 1 FETCH (BODY[] {1000}\r\nshort", select, Imap::bad,
         select_line},
        {"literal count beyond any memory", "* 1 FETCH (BODY[] {99999999999999999999}\r\nxyz",
         select, Imap::bad, select_line},
        {"create: the old provider's answer", "A0001 NO CREATE Folder exist\r\n", create, Imap::ok,
         create_line},
        {"create: ALREADYEXISTS", "A0001 NO [ALREADYEXISTS] Mailbox already exists\r\n", create,
         Imap::ok, create_line},
        {"create: another NO", "A0001 NO [CANNOT] Invalid mailbox name\r\n", create, Imap::no,
         create_line},
        {"create: a similar text", "A0001 NO Mailbox exists\r\n", create, Imap::no, create_line},
        {"create: BAD", "A0001 BAD [ALREADYEXISTS] odd\r\n", create, Imap::bad, create_line},
        {"append", "+ OK\r\nA0001 OK [APPENDUID 38505 3955] done\r\n", append, Imap::ok,
         append_line + "Subject: x\r\n\r\nbody\r\n"},
        {"append refused by BYE", "* BYE [ALERT] going down\r\n", append, Imap::bye, append_line},
        {"append refused by untagged data", "* 3 EXISTS\r\n+ OK\r\n", append, Imap::bye,
         append_line},
        {"append answered by a status", "A0001 NO [TRYCREATE] no mailbox\r\n", append, Imap::broken,
         append_line},
        {"append closed before the continuation", "", append, Imap::broken, append_line},
    };
    // Each case uses a fresh session, so sent holds only this command; in the refused APPEND cases
    // it shows that the message itself was never sent.
    for (const auto& c : cases) {
        Session session(greeting + c.answer);
        ASSERT_EQ(session.greeting, Imap::ok) << c.name;
        EXPECT_EQ(c.act(session.imap), c.result) << c.name;
        EXPECT_EQ(*session.sent, c.sent) << c.name;
    }
}

TEST(kit_imap_script, AfterTheServerClosedEveryCommandReturnsAtOnce) {
    // The script ends inside a 50-byte literal.
    Session session(std::string(greeting) + "* 1 FETCH (BODY[] {50}\r\npartial");
    // Once the end is met, every later command returns bad without waiting.
    EXPECT_EQ(session.imap.select("INBOX"), Imap::bad);
    std::ostringstream out;
    EXPECT_EQ(session.imap.uid_fetch_part(1, "2", 0, out), Imap::bad);
    EXPECT_EQ(session.imap.logout(), Imap::bad);
}

TEST(kit_imap_script, FailedWriteMakesTheCommandFail) {
    // A failed write alone makes the command bad, even though an OK is scripted.
    Session session(std::string(greeting) + "A0001 OK done\r\n", false);
    ASSERT_EQ(session.greeting, Imap::ok);
    EXPECT_EQ(session.imap.select("INBOX"), Imap::bad);
}

TEST(kit_imap_script, BrokenAppendDropsTheConnection) {
    // The server answers APPEND with a status instead of a continuation.
    Session session(std::string(greeting) + "A0001 NO [TRYCREATE] no mailbox\r\n");
    std::uint32_t uid = 0;
    EXPECT_EQ(session.imap.append("Stowbox", "m", uid), Imap::broken);
    // A broken APPEND drops the connection, and later commands return broken.
    EXPECT_EQ(session.imap.state(), Imap::logged_out);
    EXPECT_EQ(session.imap.select("INBOX"), Imap::broken);
    // Only the command line went out: {1} for the message "m", which was never sent.
    EXPECT_EQ(*session.sent, "A0001 APPEND \"Stowbox\" (\\Seen) {1}\r\n");
}

TEST(kit_imap_script, TagsCountFromA0001) {
    std::string script = greeting;
    // %04d pads to at least four digits, so the last line reads "A10000".
    for (int i = 1; i <= 10000; ++i) {
        char line[32];
        std::snprintf(line, sizeof line, "A%04d OK done\r\n", i);
        script += line;
    }
    Session session(script);
    ASSERT_EQ(session.imap.select("INBOX"), Imap::ok);
    // tag() gives the tag of the last command sent.
    EXPECT_EQ(session.imap.tag(), "A0001");
    for (int i = 2; i < 10000; ++i) ASSERT_EQ(session.imap.select("INBOX"), Imap::ok) << i;
    EXPECT_EQ(session.imap.tag(), "A9999");
    EXPECT_EQ(session.imap.select("INBOX"), Imap::ok);
    EXPECT_EQ(session.imap.tag(), "A10000");
    // 21 characters: "A10000" 6, two spaces, "SELECT" 6, "INBOX" 5 and CRLF 2.
    EXPECT_EQ(session.sent->substr(session.sent->size() - 21), "A10000 SELECT INBOX\r\n");
}

TEST(kit_imap_script, StatesFollowLoginAndClose) {
    Session session(std::string(greeting) +
                    "A0001 NO [AUTHENTICATIONFAILED] wrong\r\n"
                    "A0002 OK logged in\r\nA0003 OK [READ-WRITE] selected\r\nA0004 OK closed\r\n");
    EXPECT_EQ(session.imap.state(), Imap::not_authenticated);
    // A refused login leaves the state unchanged.
    EXPECT_EQ(session.imap.login("me", "wrong"), Imap::no);
    EXPECT_EQ(session.imap.state(), Imap::not_authenticated);
    EXPECT_EQ(session.imap.login("me", "right"), Imap::ok);
    EXPECT_EQ(session.imap.state(), Imap::authenticated);
    EXPECT_EQ(session.imap.select("Stowbox"), Imap::ok);
    // close_mailbox leaves the selected mailbox and returns to authenticated.
    EXPECT_EQ(session.imap.close_mailbox(), Imap::ok);
    EXPECT_EQ(session.imap.state(), Imap::authenticated);
    session.imap.disconnect();
    EXPECT_EQ(session.imap.state(), Imap::logged_out);
}

TEST(kit_imap_script, StringsAreQuotedWhenNeeded) {
    Session session(std::string(greeting) + "A0001 OK\r\nA0002 OK\r\nA0003 OK\r\n");
    // Plain atoms go as they are; a password with a quote, a backslash or a space is quoted, with
    // the quote and backslash escaped.
    EXPECT_EQ(session.imap.login("user@example.org", "p\"w\\d x"), Imap::ok);
    // Parentheses also force quoting, and an empty name is sent as an empty quoted string.
    EXPECT_EQ(session.imap.create("a(b)"), Imap::ok);
    EXPECT_EQ(session.imap.select(""), Imap::ok);
    EXPECT_EQ(*session.sent,
              "A0001 LOGIN user@example.org \"p\\\"w\\\\d x\"\r\n"
              "A0002 CREATE \"a(b)\"\r\n"
              "A0003 SELECT \"\"\r\n");
}

TEST(kit_imap_script, LineBreaksInArgumentsAreNeverSent) {
    Session session(std::string(greeting) + "A0001 OK\r\n");
    std::uint32_t uid = 0;
    // Each argument holds CR, LF or NUL: the command is refused as bad and nothing is written, so
    // the second command embedded in the password never reaches the server.
    EXPECT_EQ(session.imap.login("me", "x\r\nA0002 DELETE INBOX"), Imap::bad);
    EXPECT_EQ(session.imap.create("a\nb"), Imap::bad);
    EXPECT_EQ(session.imap.select(std::string("a\0b", 3)), Imap::bad);
    EXPECT_EQ(session.imap.append("a\rb", "m", uid), Imap::bad);
    EXPECT_EQ(*session.sent, "");
}

TEST(kit_imap_script, AppendTakesTheUidFromAppendUid) {
    struct Case {
        const char* status;
        std::uint32_t uid;
    };
    // The uid is replaced only by an APPENDUID with both numbers and a UID that fits 32 bits; no
    // code, a missing UID or 99999999999, above 4294967295, leave the caller's 42, and the code is
    // taken even from a NO status.
    const Case cases[] = {
        {"A0001 OK [APPENDUID 38505 3955] done\r\n", 3955},
        {"A0001 OK done\r\n", 42},
        {"A0001 OK [APPENDUID 38505] done\r\n", 42},
        {"A0001 OK [APPENDUID 38505 99999999999] done\r\n", 42},
        {"A0001 NO [APPENDUID 38505 3955] odd\r\n", 3955},
    };
    for (const auto& c : cases) {
        // The "+ OK" line is the continuation APPEND waits for before sending the message.
        Session session(std::string(greeting) + "+ OK\r\n" + c.status);
        std::uint32_t uid = 42;
        session.imap.append("Stowbox", "m", uid);
        EXPECT_EQ(uid, c.uid) << c.status;
    }
}

// Records the handler slots in the order the parser calls them.
class Recorder : public Imap::FetchResponse {
  public:
    // One entry per call, so the order of entries is the order of the parser's calls.
    std::vector<std::string> calls;

    void on_number(std::uint32_t number) override {
        calls.push_back("number " + std::to_string(number));
    }
    void on_uid(std::uint32_t uid) override { calls.push_back("uid " + std::to_string(uid)); }
    void on_body(const std::string& item, std::istream& content) override {
        std::string first_line;
        // Only the first line of a body is kept; getline leaves any CR in it.
        std::getline(content, first_line);
        calls.push_back("body " + item + " " + first_line);
    }
    void on_code(const std::string& code, const std::optional<std::string>& text) override {
        calls.push_back("code " + code + (text ? " " + *text : ""));
    }
    void on_text(const std::string& text) override { calls.push_back("text " + text); }
};

TEST(kit_imap_script, FetchItemsReachTheHandler) {
    const std::string subject = "Subject: obj_123\r\n\r\n";  // 20 bytes
    ASSERT_EQ(subject.size(), 20u);
    // Covers a literal body, a quoted body with an escaped quote, NIL, a FLAGS item the handler
    // does not report, an EXPUNGE, an untagged OK and the tagged status.
    Session session(std::string(greeting) + "* 1 FETCH (UID 7 BODY[HEADER.FIELDS (SUBJECT)] " +
                    literal(subject) +
                    ")\r\n"
                    "* 2 FETCH (BODY[2]<0> \"quo\\\"ted\" UID 9)\r\n"
                    "* 3 FETCH (UID 10 BODY[1] NIL FLAGS (\\Seen) UID 11)\r\n"
                    "* 4 EXPUNGE\r\n"
                    "* OK [UIDNEXT 12] predicted\r\n"
                    "A0001 OK [CLIENTBUG] Done\r\n");
    Recorder recorder;
    EXPECT_EQ(session.imap.command("FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])", recorder),
              Imap::ok);
    // The literal's first line keeps its CR, NIL gives an empty body and EXPUNGE reports only its
    // number; the untagged OK makes no call, while the tagged status's code and text do.
    const std::vector<std::string> expected = {
        "number 1",
        "uid 7",
        "body BODY[HEADER.FIELDS (SUBJECT)] Subject: obj_123\r",
        "number 2",
        "body BODY[2]<0> quo\"ted",
        "uid 9",
        "number 3",
        "uid 10",
        "body BODY[1] ",
        "number 4",
        "code CLIENTBUG",
        "text Done",
    };
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(*session.sent, "A0001 FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])\r\n");
}

TEST(kit_imap_script, UntaggedByeReachesTheHandler) {
    Session session(std::string(greeting) + "* BYE [ALERT] server restarting\r\n");
    Recorder recorder;
    // BYE ends the command without a tagged status, and its code and text still reach the handler.
    EXPECT_EQ(session.imap.command("NOOP", recorder), Imap::bye);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"code ALERT", "text server restarting"}));
}

TEST(kit_imap_script, FetchPartCopiesTheContent) {
    struct Case {
        std::uint64_t length;
        std::string item;
        std::string content;
        std::string sent;
    };
    // 300000 bytes takes 60000 reads of 5 bytes.
    const std::string big(300000, 'Q');
    // Length 0 asks for the whole part and 64 for the first 64 bytes as <0.64>; quoted content is
    // unescaped and NIL copies nothing.
    const Case cases[] = {
        {0, "BODY[2] " + literal(big), big, "A0001 UID FETCH 17 (BODY[2])\r\n"},
        {64, "BODY[2]<0> " + literal(std::string(64, 'Q')), std::string(64, 'Q'),
         "A0001 UID FETCH 17 (BODY[2]<0.64>)\r\n"},
        {0, "BODY[2] \"a\\\\b\"", "a\\b", "A0001 UID FETCH 17 (BODY[2])\r\n"},
        {0, "BODY[2] NIL", "", "A0001 UID FETCH 17 (BODY[2])\r\n"},
    };
    for (const auto& c : cases) {
        Session session(std::string(greeting) + "* 5 FETCH (UID 17 " + c.item +
                        ")\r\nA0001 OK done\r\n");
        std::ostringstream out;
        EXPECT_EQ(session.imap.uid_fetch_part(17, "2", c.length, out), Imap::ok) << c.sent;
        EXPECT_EQ(out.str(), c.content) << c.sent;
        EXPECT_EQ(*session.sent, c.sent);
    }
}

// A sink that takes only so much: the rest of the literal is read past, not kept.
TEST(kit_imap_script, FetchPartIntoAFullSinkStillReadsTheWholeAnswer) {
    Session session(std::string(greeting) + "* 5 FETCH (UID 17 BODY[2] " +
                    literal(std::string(100000, 'x')) + ")\r\nA0001 OK done\r\n");
    std::ostringstream sink;
    // badbit makes the sink refuse every write.
    sink.setstate(std::ios::badbit);
    // The literal is still read past, so the tagged OK is found and the command succeeds.
    EXPECT_EQ(session.imap.uid_fetch_part(17, "2", 0, sink), Imap::ok);
}

// A server that breaks off the TLS handshake: open answers broken and says
// which server and why; nothing the socket or TLS throws reaches the caller.
TEST(ImapOpen, AServerBreakingOffTheHandshakeIsBrokenNamingIt) {
    struct Case {
        const char* what;
        std::string sends;  // before closing
    } cases[] = {
        {"closes at once", ""},
        {"answers half a TLS record", std::string("\x16\x03\x03\x00\x40\x02", 6)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The handler writes the bytes, if any, and returns without setting keep, so the socket
        // closes right after.
        kit::test::LoopbackServer server([&](kit::test::LoopbackServer::Socket& socket, bool&) {
            if (!c.sends.empty()) kit::test::write_all(socket, c.sends);
        });
        Imap imap;
        Imap::Result result = Imap::ok;
        EXPECT_NO_THROW(result = imap.open("127.0.0.1", std::to_string(server.port())));
        EXPECT_EQ(result, Imap::broken);
        EXPECT_NE(imap.open_error().find("127.0.0.1:" + std::to_string(server.port())),
                  std::string::npos)
            << imap.open_error();
        EXPECT_NE(imap.open_error().find("handshake"), std::string::npos) << imap.open_error();
    }
}

}  // namespace
