// The client against a real Dovecot started for each test.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/system_error.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <sstream>
#include <string>

#include "dovecot_server.h"
#include "kit/iostream/filter/base64.h"
#include "kit/iostream/filter/filter_buf.h"
#include "kit/iostream/filter/ofilter_buf.h"
#include "kit/net/imap.h"
#include "kit/net/imap_fetch_response.h"

namespace {

using kit::iostream::filter::FilterBuf;
using kit::iostream::filter::OFilterBuf;
using kit::iostream::filter::base64::Decoder;
using kit::iostream::filter::base64::Encoder;
using kit::net::Imap;
using kit::test::DovecotServer;

// Base64 text holds no '-', so no line of the encoded part can start with this delimiter.
const char* const boundary = "------------5A3C0E96-1F4B-4B8A-9C1D-2E6F7A8B9C0D";

std::string random_bytes(std::size_t size) {
    // Seeded with the size, so each size always yields the same bytes and a failing run repeats.
    std::mt19937_64 generator(size);
    std::string bytes(size, '\0');
    for (auto& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

// A two-part mail whose second part is `attachment` in base64, as the mail repository stores
// objects.
std::string mail_message(const std::string& subject, const std::string& attachment) {
    std::istringstream source(attachment);
    Encoder encoder;
    // Reading the FilterBuf pulls base64 text from source; streaming &encoded below copies all of
    // it into the message.
    FilterBuf encoded(encoder, source);
    std::ostringstream message;
    message << "MIME-Version: 1.0\r\n"
            << "Content-Type: multipart/mixed;\r\n\tboundary=\"" << boundary << "\"\r\n"
            << "Subject: " << subject << "\r\n\r\n"
            << "--" << boundary << "\r\nContent-Type: text/plain\r\n\r\nnote\r\n"
            << "--" << boundary << "\r\nContent-Type: text/xml; name=\"a\"\r\n"
            << "Content-Transfer-Encoding: base64\r\n\r\n"
            << &encoded << "\r\n--" << boundary << "--\r\n";
    return message.str();
}

// Fetches body part 2 of `uid` through a base64 decoder.
std::string fetch_attachment(Imap& imap, std::uint32_t uid, std::uint64_t length,
                             Imap::Result& result) {
    std::ostringstream bytes;
    {
        // The inner scope destroys the decoder before bytes.str(), so anything it emits on
        // destruction is included.
        OFilterBuf<Decoder> decoding(bytes);
        std::ostream out(&decoding);
        result = imap.uid_fetch_part(uid, "2", length, out);
    }
    return bytes.str();
}

// Maps UID to the subject line of every message in the selected mailbox.
class SubjectLister : public Imap::FetchResponse {
  public:
    std::map<std::uint32_t, std::string> subjects;

    void on_uid(std::uint32_t uid) override { uid_ = uid; }
    // Files the first line under the UID from the latest on_uid call, so UID must come before BODY
    // within each FETCH response.
    void on_body(const std::string&, std::istream& content) override {
        std::string line;
        std::getline(content, line);
        // getline stops at LF and leaves the CR of CRLF, which is stripped.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        subjects[uid_] = line;
    }

  private:
    std::uint32_t uid_ = 0;
};

// Remembers the response codes of the answer.
class CodeRecorder : public Imap::Response {
  public:
    std::string codes;
    void on_code(const std::string& code, const std::optional<std::string>&) override {
        // Each code is followed by a space, so one code reads "ALREADYEXISTS ".
        codes += code + " ";
    }
};

class kit_imap_dovecot : public ::testing::Test {
  protected:
    void SetUp() override {
        try {
            server_ = std::make_unique<DovecotServer>();
        } catch (const std::exception& e) {
            // A fatal failure in SetUp skips the test body, so no test runs without a server.
            FAIL() << "cannot start the test IMAP server: " << e.what();
        }
    }

    // A client that trusts the test CA, logged in.
    void log_in(Imap& imap) {
        // ASSERT here returns only from log_in; the calling test goes on even if it fails.
        ASSERT_EQ(imap.open("localhost", server_->port()), Imap::ok);
        ASSERT_EQ(imap.login(DovecotServer::user, DovecotServer::password), Imap::ok);
    }

    std::unique_ptr<DovecotServer> server_;
};

TEST_F(kit_imap_dovecot, MailboxRoundTrip) {
    Imap imap(server_->ca_file());
    ASSERT_EQ(imap.open("localhost", server_->port()), Imap::ok);
    EXPECT_EQ(imap.state(), Imap::not_authenticated);
    // A wrong password gives NO and leaves the session open for the next login.
    EXPECT_EQ(imap.login(DovecotServer::user, "wrong"), Imap::no);
    ASSERT_EQ(imap.login(DovecotServer::user, DovecotServer::password), Imap::ok);
    EXPECT_EQ(imap.state(), Imap::authenticated);

    ASSERT_EQ(imap.create("Stowbox"), Imap::ok);
    CodeRecorder second_create;
    // The raw CREATE shows the server's NO with ALREADYEXISTS, while create() on the same name
    // reports ok.
    EXPECT_EQ(imap.command("CREATE Stowbox", second_create), Imap::no);
    EXPECT_EQ(second_create.codes, "ALREADYEXISTS ");
    EXPECT_EQ(imap.create("Stowbox"), Imap::ok);
    ASSERT_EQ(imap.select("Stowbox"), Imap::ok);

    // 3 MiB plus 7: 7 leaves a remainder of 1 when divided by 3, so the base64 ends in padding,
    // and the size spans many reads.
    const std::string object = random_bytes(3 * 1024 * 1024 + 7);
    const std::string object_subject = "obj_" + std::string(64, 'a');
    std::uint32_t object_uid = 0;
    ASSERT_EQ(imap.append("Stowbox", mail_message(object_subject, object), object_uid), Imap::ok);
    ASSERT_NE(object_uid, 0u);
    std::uint32_t catalogue_uid = 0;
    ASSERT_EQ(imap.append("Stowbox", mail_message("database", "catalogue"), catalogue_uid),
              Imap::ok);
    // UIDs grow in append order within the mailbox.
    EXPECT_GT(catalogue_uid, object_uid);

    Imap::Result result;
    // Length 0 fetches the whole part.
    EXPECT_EQ(fetch_attachment(imap, object_uid, 0, result), object);
    EXPECT_EQ(result, Imap::ok);
    // 100 bytes: 34 groups of four and the line break after the first 76 characters.
    const std::string prefix = fetch_attachment(imap, object_uid, 4 * 34 + 2, result);
    EXPECT_EQ(result, Imap::ok);
    // 138 characters: 34 groups of four decode to 34 × 3 = 102 bytes, and the other 2 are the CRLF
    // after the first 76 characters, which the decoder passes over.
    EXPECT_EQ(prefix, object.substr(0, 102));

    SubjectLister lister;
    EXPECT_EQ(imap.command("FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])", lister), Imap::ok);
    EXPECT_EQ(lister.subjects,
              (std::map<std::uint32_t, std::string>{{object_uid, "Subject: " + object_subject},
                                                    {catalogue_uid, "Subject: database"}}));

    // Marks the catalogue message deleted; closing the mailbox expunges it, so the reselected
    // mailbox lists only the object.
    EXPECT_EQ(imap.uid_store_deleted(catalogue_uid), Imap::ok);
    EXPECT_EQ(imap.close_mailbox(), Imap::ok);
    EXPECT_EQ(imap.state(), Imap::authenticated);
    ASSERT_EQ(imap.select("Stowbox"), Imap::ok);
    SubjectLister after_close;
    EXPECT_EQ(imap.command("FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])", after_close), Imap::ok);
    EXPECT_EQ(after_close.subjects,
              (std::map<std::uint32_t, std::string>{{object_uid, "Subject: " + object_subject}}));

    // Dovecot says BYE before the tagged OK, and BYE ends reading.
    EXPECT_EQ(imap.logout(), Imap::bye);
    // disconnect after the BYE leaves the client logged out.
    imap.disconnect();
    EXPECT_EQ(imap.state(), Imap::logged_out);
}

TEST_F(kit_imap_dovecot, EmptyMailboxFetchIsBadAndTheSessionGoesOn) {
    Imap imap(server_->ca_file());
    log_in(imap);
    ASSERT_EQ(imap.create("Empty"), Imap::ok);
    ASSERT_EQ(imap.select("Empty"), Imap::ok);
    SubjectLister lister;
    // FETCH 1:* in an empty mailbox gets BAD, yet the session stays usable, as the next SELECT
    // shows.
    EXPECT_EQ(imap.command("FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])", lister), Imap::bad);
    EXPECT_TRUE(lister.subjects.empty());
    EXPECT_EQ(imap.select("Empty"), Imap::ok);
}

TEST_F(kit_imap_dovecot, ServerGoneMidSessionEndsCommands) {
    Imap imap(server_->ca_file());
    log_in(imap);
    ASSERT_EQ(imap.create("Stowbox"), Imap::ok);
    ASSERT_EQ(imap.select("Stowbox"), Imap::ok);
    // With the server stopped, the first command may see a BYE or only a closed connection.
    server_->stop();
    const Imap::Result first = imap.select("Stowbox");
    EXPECT_TRUE(first == Imap::bye || first == Imap::bad) << first;
    Imap::Result result;
    // Every later command fails at once; APPEND, which waits for a continuation, is broken and
    // leaves the client logged out.
    fetch_attachment(imap, 1, 0, result);
    EXPECT_EQ(result, Imap::bad);
    std::uint32_t uid = 0;
    EXPECT_EQ(imap.append("Stowbox", "m", uid), Imap::broken);
    EXPECT_EQ(imap.state(), Imap::logged_out);
}

// Sets an environment variable for one scope.
class EnvironmentVariable {
  public:
    // setenv overwrites any value; the destructor unsets the variable rather than restoring an
    // earlier one.
    EnvironmentVariable(const char* name, const std::string& value) : name_(name) {
        ::setenv(name, value.c_str(), 1);
    }
    ~EnvironmentVariable() { ::unsetenv(name_); }

  private:
    // Kept as a pointer, so the name must outlive the object; a string literal does.
    const char* name_;
};

// The step a failed open names after the server ("handshake"), or "" when
// it succeeded; a failed open is broken and throws nothing.
std::string open_failure(Imap& imap, const std::string& host, const std::string& port) {
    Imap::Result result = Imap::ok;
    // A failed open must report through its result, not by throwing.
    EXPECT_NO_THROW(result = imap.open(host, port));
    if (result == Imap::ok) return "";
    EXPECT_EQ(result, Imap::broken);
    const std::string server = "the IMAP server " + host + ":" + port + ": ";
    const std::string& error = imap.open_error();
    // The error must start with the server prefix; min keeps substr from throwing when it does
    // not.
    EXPECT_EQ(error.rfind(server, 0), 0u) << error;
    const std::string step = error.substr(std::min(error.size(), server.size()));
    // For "the IMAP server localhost:143: handshake: reason" this returns "handshake".
    return step.substr(0, step.find(':'));
}

TEST_F(kit_imap_dovecot, CertificateChainAndNameAreVerified) {
    const std::string port = server_->port();
    // The variable must be unset here, or the clients below without a CA file would trust the test
    // CA through it.
    ASSERT_EQ(std::getenv("STOWBOX_IMAP_CA_FILE"), nullptr);
    Imap untrusting;
    // Without a CA file the server's chain is not trusted and the handshake fails.
    EXPECT_EQ(open_failure(untrusting, "localhost", port), "handshake");
    Imap by_address(server_->ca_file());
    // The right CA but an address instead of the name: the name check fails in the handshake.
    EXPECT_EQ(open_failure(by_address, "127.0.0.1", port), "handshake");
    Imap missing_ca("/nonexistent/ca.crt");
    // An unreadable CA file also fails at the handshake step, not earlier.
    EXPECT_EQ(open_failure(missing_ca, "localhost", port), "handshake");

    const EnvironmentVariable ca_variable("STOWBOX_IMAP_CA_FILE", server_->ca_file());
    Imap from_environment;
    // A default-constructed client takes its CA file from the variable.
    EXPECT_EQ(from_environment.open("localhost", port), Imap::ok);
    EXPECT_EQ(from_environment.login(DovecotServer::user, DovecotServer::password), Imap::ok);
}

TEST(kit_imap_transport, ResolveAndConnectFailuresNameTheStepAndTheServer) {
    Imap imap;
    // A service name that cannot be resolved fails at the resolve step.
    EXPECT_EQ(open_failure(imap, "localhost", "no-such-service"), "resolve");
    // A port that was free a moment ago: nothing listens there.
    boost::asio::io_context io;
    // Binds port 0 to learn a free port, then closes it so the connect below is refused.
    boost::asio::ip::tcp::acceptor probe(io, {boost::asio::ip::address_v4::loopback(), 0});
    const auto port = std::to_string(probe.local_endpoint().port());
    probe.close();
    EXPECT_EQ(open_failure(imap, "127.0.0.1", port), "connect");
    // open_errno keeps the system error of the failed step.
    EXPECT_EQ(imap.open_errno(), ECONNREFUSED);
    EXPECT_EQ(imap.state(), Imap::logged_out);
}

}  // namespace
