// The mail repository's texts without a server: locators and their masked
// form, the message layout, partial fetch lengths, the subject index, the
// settings, and learning a UID from a server without UIDPLUS.
#include <gtest/gtest.h>

#include <memory>
#include <regex>
#include <sstream>
#include <vector>

#include "kit/iostream/filter/base64.h"
#include "kit/iostream/filter/ofilter_buf.h"
#include "kit/net/transport.h"
#include "src/config/mail_settings.h"
#include "src/mail/mail_append.h"
#include "src/mail/mail_locator.h"
#include "src/mail/mail_message.h"
#include "src/mail/mail_session.h"
#include "src/mail/mailbox_index.h"
#include "tests/src/temp_dir.h"

namespace backup::test {
namespace {

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2)
        lines.push_back(text.substr(start, end - start));
    EXPECT_EQ(start, text.size()) << "text after the last CR LF";
    return lines;
}

std::string decoded(const std::string& base64) {
    std::ostringstream bytes;
    {
        kit::iostream::filter::OFilterBuf<kit::iostream::filter::base64::Decoder> decoding(bytes);
        std::ostream out(&decoding);
        out << base64;
    }
    return bytes.str();
}

TEST(MailLocator, ReadsFivePartsAndMasksThePassword) {
    struct Case {
        const char* locator;
        bool matches;
        MailLocator parts;
        const char* masked;
    };
    const Case cases[] = {
        {"imaps://ann:secret@imap.example.org:993/Stowbox",
         true,
         {"ann", "secret", "imap.example.org", "993", "Stowbox"},
         "imaps://ann:***@imap.example.org:993/Stowbox"},
        // A password may hold ":" and "@"; the user name ends at the first ":".
        {"imaps://ann:p:a@ss@localhost:10993/Other box",
         true,
         {"ann", "p:a@ss", "localhost", "10993", "Other box"},
         "imaps://ann:***@localhost:10993/Other box"},
        {"imaps://ann:secret@imap.example.org/Stowbox", false, {}, "imaps://..."},
        {"file:///home/ann", false, {}, "file://..."},
        {"ann:secret", false, {}, "..."},
    };
    for (const Case& c : cases) {
        const std::optional<MailLocator> parts = parse_mail_locator(c.locator);
        ASSERT_EQ(parts.has_value(), c.matches) << c.locator;
        if (parts) {
            EXPECT_EQ(parts->user, c.parts.user);
            EXPECT_EQ(parts->password, c.parts.password);
            EXPECT_EQ(parts->host, c.parts.host);
            EXPECT_EQ(parts->port, c.parts.port);
            EXPECT_EQ(parts->mailbox, c.parts.mailbox);
            EXPECT_EQ(mail_locator_text(*parts), c.locator);
        }
        EXPECT_EQ(masked_locator(c.locator), c.masked);
        EXPECT_EQ(masked_locator(c.locator).find("secret"), std::string::npos);
    }
}

TEST(MailLocator, ProviderAddressesOnly) {
    MailSettings settings;
    settings.domain = "mail.example.org";
    settings.imap_host = "imap.mail.example.org";
    const auto good = provider_locator("ann@Mail.Example.org", "pw", settings);
    ASSERT_TRUE(good);
    EXPECT_EQ(mail_locator_text(*good), "imaps://ann:pw@imap.mail.example.org:993/Stowbox");
    for (const char* bad : {"ann@other.org", "ann", "@mail.example.org", "a:b@mail.example.org"})
        EXPECT_FALSE(provider_locator(bad, "pw", settings)) << bad;
}

TEST(MailLocator, TheCacheFolderStaysInsideTheApplicationData) {
    struct Case {
        const char* user;
        const char* host;
        const char* mailbox;
        const char* folder;
    };
    const Case cases[] = {
        {"ann", "imap.test", "Stowbox", "/app/ann@imap.test/Stowbox"},
        {"ann", "imap.test", "../../etc", "/app/ann@imap.test/%2E.%2F..%2Fetc"},
        {"..", "x", "INBOX/Stowbox", "/app/%2E.@x/INBOX%2FStowbox"},
        {"a%b", "h", ".", "/app/a%25b@h/%2E"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(mail_cache_folder("/app", {c.user, "pw", c.host, "993", c.mailbox}), c.folder);
}

TEST(MailSettingsTest, DefaultsAndRoundTrip) {
    TempDir dir;
    {
        GlobalSettings global(dir.path());
        const MailSettings defaults = read_mail_settings(global);
        EXPECT_EQ(defaults.imap_port, 993u);
        EXPECT_EQ(defaults.message_id_host_or_default(), defaults.domain);
        EXPECT_EQ(defaults.sender_or_default("ann"), "ann@" + defaults.domain);
        MailSettings mine;
        mine.domain = "corp.test", mine.imap_host = "localhost", mine.imap_port = 10993;
        mine.message_id_host = "ids.corp.test", mine.sender = "backup@corp.test";
        mine.ca_file = "/etc/corp-ca.pem";
        write_mail_settings(global, mine);
        ASSERT_EQ(global.save(), backup::ok);
    }
    GlobalSettings again(dir.path());
    const MailSettings read = read_mail_settings(again);
    EXPECT_EQ(read.domain, "corp.test");
    EXPECT_EQ(read.imap_port, 10993u);
    EXPECT_EQ(read.message_id_host_or_default(), "ids.corp.test");
    EXPECT_EQ(read.sender_or_default("ann"), "backup@corp.test");
    EXPECT_EQ(read.ca_file, "/etc/corp-ca.pem");
}

TEST(MailMessage, LaidOutLineByLine) {
    std::string content(100, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
    const std::string hex(64, 'a');
    const auto sent = MailClock::from_time_t(1797485667);  // Thu, 17 Dec 2026 05:34:27 UTC
    const std::string message =
        compose_mail_message({"obj_" + hex, hex, content}, {"ids.test", "me@mail.test"}, sent);
    const std::vector<std::string> l = lines_of(message);
    const std::string boundary = "------------AA16B1B0-4DBF-4338-87E1-757FD802BA30";
    ASSERT_EQ(l.size(), 22u);
    EXPECT_EQ(l[0], "MIME-Version: 1.0");
    EXPECT_TRUE(l[1].starts_with("Message-ID: <")) << l[1];
    EXPECT_EQ(l[1].size(),
              std::string("Message-ID: <").size() + 40 + std::string("@ids.test>").size());
    EXPECT_TRUE(l[1].ends_with("@ids.test>"));
    EXPECT_EQ(l[2], "Date: Thu, 17 Dec 2026 05:34:27 +0000");
    EXPECT_EQ(l[3], "Content-Type: multipart/mixed;");
    EXPECT_EQ(l[4], "\t boundary = \"" + boundary + "\"");
    EXPECT_EQ(l[5], "From: =?GB2312?B?U3Rvd2JveA==?=<me@mail.test>");
    EXPECT_EQ(l[6], "Subject: obj_" + hex);
    EXPECT_EQ(l[7], "");
    EXPECT_EQ(l[8], "--" + boundary);
    EXPECT_EQ(l[9], "Content-Type: text/plain; charset=GBK");
    EXPECT_EQ(l[10], "Content-Transfer-Encoding: base64");
    EXPECT_EQ(l[11], "");
    // The note: six "=", the sentence in GBK, six "=", CR LF CR LF.
    EXPECT_EQ(decoded(l[12]),
              "======\xb1\xbe\xd3\xca\xbc\xfe\xd3\xc9Stowbox\xd7\xd4\xb6\xaf\xc9\xfa\xb3\xc9"
              "======\r\n\r\n");
    EXPECT_EQ(l[13], "");
    EXPECT_EQ(l[14], "--" + boundary);
    EXPECT_EQ(l[15], "Content-Type: text/xml; name=\"" + hex + "\"");
    EXPECT_EQ(l[16], "Content-Transfer-Encoding: base64");
    EXPECT_EQ(l[17], "Content-Disposition: attachment; filename=\"" + hex + "\"");
    EXPECT_EQ(l[18], "");
    // 100 bytes: one full line of 57 bytes, then 43 bytes in 60 characters.
    EXPECT_EQ(l[19].size(), 76u);
    EXPECT_EQ(l[20].size(), 60u);
    EXPECT_EQ(decoded(l[19] + l[20]), content);
    EXPECT_EQ(l[21], "--" + boundary + "--");
}

TEST(MailMessage, MessageIdsDifferForTheSameSubjectAndTime) {
    const auto sent = MailClock::now();
    const std::string a = unique_message_id("database", sent, "h");
    const std::string b = unique_message_id("database", sent, "h");
    EXPECT_NE(a, b);
    EXPECT_TRUE(std::regex_match(a, std::regex("<[0-9a-f]{40}@h>"))) << a;
}

TEST(MailFetch, LengthCoversTheBytesAndTheirLineBreaks) {
    struct Case {
        uint64_t capacity, characters;
    };
    for (const Case c : {Case{48, 64}, Case{57, 78}, Case{58, 82}, Case{1, 4}, Case{114, 156}})
        EXPECT_EQ(base64_fetch_length(c.capacity), c.characters) << c.capacity;
}

TEST(MailboxIndexTest, SubjectsIndexObjectsAndTheLatestCatalogue) {
    MailboxIndex index;
    const std::string hex = "00ff" + std::string(60, '1');
    index.add(3, "Subject: database");
    index.add(4, "Subject: obj_" + hex);
    index.add(9, "Subject: database");
    index.add(10, "Subject: obj_" + hex);  // a later copy of the same object
    index.add(11, "Subject: hello");
    index.add(12, "Subject: obj_123");
    EXPECT_EQ(index.catalogue, 9u);
    ASSERT_EQ(index.objects.size(), 1u);
    const auto& [id, uid] = *index.objects.begin();
    EXPECT_EQ(id.bytes[0], 0x00);
    EXPECT_EQ(id.bytes[1], 0xff);
    EXPECT_EQ(id.bytes[2], 0x11);
    EXPECT_EQ(uid, 10u);
}

// Answers a fixed script and records what the client sends.
class ScriptTransport : public kit::net::Transport {
  public:
    ScriptTransport(std::string script, std::shared_ptr<std::string> sent)
        : script_(std::move(script)), sent_(std::move(sent)) {}
    std::size_t read_some(char* buffer, std::size_t size) override {
        const std::size_t count = std::min(size, script_.size() - position_);
        script_.copy(buffer, count, position_);
        position_ += count;
        return count;
    }
    bool write_all(const char* data, std::size_t size) override {
        sent_->append(data, size);
        return true;
    }

  private:
    std::string script_;
    std::size_t position_ = 0;
    std::shared_ptr<std::string> sent_;
};

TEST(MailAppend, WithoutAppendUidTheNewestMessageOfTheSubjectIsFound) {
    struct Case {
        const char* name;
        std::string answers;  // after the greeting
        uint32_t older_than;
        std::optional<uint32_t> uid;
        bool searched;
    };
    const std::string go = "+ go ahead\r\n";
    const Case cases[] = {
        {"APPENDUID", go + "A0001 OK [APPENDUID 5 42] done\r\n", 0, 42, false},
        {"found by subject", go + "A0001 OK done\r\n* SEARCH 3 17 8\r\nA0002 OK\r\n", 0, 17, true},
        {"nothing found", go + "A0001 OK done\r\n* SEARCH\r\nA0002 OK\r\n", 0, std::nullopt, true},
        {"only the superseded one", go + "A0001 OK done\r\n* SEARCH 17\r\nA0002 OK\r\n", 17,
         std::nullopt, true},
        {"search refused", go + "A0001 OK done\r\nA0002 BAD no\r\n", 0, std::nullopt, true},
        {"append refused", "A0001 NO [OVERQUOTA] full\r\n", 0, std::nullopt, false},
    };
    for (const Case& c : cases) {
        auto sent = std::make_shared<std::string>();
        kit::net::Imap client;
        ASSERT_EQ(
            client.open(std::make_unique<ScriptTransport>("* OK ready\r\n" + c.answers, sent)),
            kit::net::Imap::ok);
        EXPECT_EQ(append_with_uid(client, "Stowbox", "message", "database", c.older_than), c.uid)
            << c.name;
        EXPECT_EQ(sent->find("A0002 UID SEARCH SUBJECT \"database\"\r\n") != std::string::npos,
                  c.searched)
            << c.name;
    }
}

}  // namespace
}  // namespace backup::test
