// `stowbox-cli init --mail` end to end against a private Dovecot: one
// command sets up the mirror, the password never appears in clear, and
// `compress` copies the backups into the mailbox (whose listing is printed).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "kit/net/imap.h"
#include "kit/net/imap_fetch_response.h"
#include "src/config/mail_settings.h"
#include "tests/kit/dovecot_server.h"
#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

namespace fs = std::filesystem;
using kit::net::Imap;
using kit::test::DovecotServer;

using test::Outcome;

class SubjectLister : public Imap::FetchResponse {
  public:
    std::map<uint32_t, std::string> subjects;
    void on_uid(uint32_t uid) override { uid_ = uid; }
    void on_body(const std::string&, std::istream& content) override {
        std::getline(content, subjects[uid_]);
        if (!subjects[uid_].empty() && subjects[uid_].back() == '\r') subjects[uid_].pop_back();
    }

  private:
    uint32_t uid_ = 0;
};

class MailCliTest : public test::CliHarness {
  protected:
    void SetUp() override {
        try {
            server = std::make_unique<DovecotServer>();
        } catch (const std::exception& e) {
            FAIL() << "cannot start the test IMAP server: " << e.what();
        }
        fs::create_directories(home);
        GlobalSettings global(home);
        MailSettings mail;
        mail.domain = "test.invalid", mail.imap_host = "localhost";
        mail.imap_port = static_cast<uint32_t>(std::stoul(server->port()));
        mail.ca_file = server->ca_file();
        write_mail_settings(global, mail);
        ASSERT_EQ(global.save(), ok);
        dir.write("password", std::string(DovecotServer::password) + "\n");
        dir.write("wrong", "not the password\n");
        fs::create_directories(dir.file("data/sub"));
        dir.write("data/a.txt", "alpha");
        dir.write("data/sub/b.txt", std::string(100000, 'b'));
    }

    std::map<uint32_t, std::string> listing() const {
        Imap imap(server->ca_file());
        EXPECT_EQ(imap.open("localhost", server->port()), Imap::ok);
        EXPECT_EQ(imap.login(DovecotServer::user, DovecotServer::password), Imap::ok);
        SubjectLister lister;
        if (imap.select("Stowbox") == Imap::ok)
            imap.command("FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])", lister);
        imap.logout();
        return lister.subjects;
    }

    std::unique_ptr<DovecotServer> server;
};

TEST_F(MailCliTest, OneCommandSetsUpTheMirrorAndCompressionFillsIt) {
    const Outcome init = cli(
        {"init", repo, "--mail", "tester@test.invalid", "--password-file", dir.file("password")});
    ASSERT_EQ(init.status, 0) << init.out;
    EXPECT_NE(init.out.find("imaps://tester:***@localhost:" + server->port() + "/Stowbox"),
              std::string::npos)
        << init.out;
    EXPECT_EQ(init.out.find("s3cret"), std::string::npos) << init.out;
    const std::string settings = dir.read("home/repo.xml");
    EXPECT_NE(settings.find("email_url"), std::string::npos) << settings;
    EXPECT_EQ(settings.find("s3cret"), std::string::npos) << "the password is kept enciphered";
    EXPECT_EQ(settings.find("imaps"), std::string::npos);

    ASSERT_EQ(cli({"backup", dir.file("data")}).status, 0);
    const Outcome compress = cli({"compress"});
    ASSERT_EQ(compress.status, 0) << compress.out;
    EXPECT_NE(compress.out.find("1 backups copied between the repository and the mailbox"),
              std::string::npos)
        << compress.out;

    const auto subjects = listing();
    size_t objects = 0, catalogues = 0;
    std::printf("mailbox Stowbox after init --mail, backup and compress:\n");
    for (const auto& [uid, subject] : subjects) {
        std::printf("  %5u  %s\n", uid, subject.c_str());
        objects += subject.starts_with("Subject: obj_");
        catalogues += subject == "Subject: database";
    }
    EXPECT_EQ(catalogues, 1u);
    EXPECT_GE(objects, 4u) << "two files, two folder listings";
}

TEST_F(MailCliTest, RefusedMailboxesLeaveTheSettingsAlone) {
    const Outcome other = cli(
        {"init", repo, "--mail", "tester@elsewhere.org", "--password-file", dir.file("password")});
    EXPECT_EQ(other.status, 1);
    EXPECT_NE(other.out.find("test.invalid"), std::string::npos) << other.out;
    EXPECT_FALSE(fs::exists(repo)) << "nothing is created for an address of another provider";

    const Outcome wrong =
        cli({"init", repo, "--mail", "tester@test.invalid", "--password-file", dir.file("wrong")});
    EXPECT_EQ(wrong.status, 1) << wrong.out;
    EXPECT_NE(wrong.out.find("tester:***@"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("not the password"), std::string::npos) << wrong.out;
    // The server's own reason, not a bare result code.
    EXPECT_NE(wrong.out.find("Authentication failed"), std::string::npos) << wrong.out;
    EXPECT_EQ(wrong.out.find("unexpected error"), std::string::npos) << wrong.out;
    // Nothing made and nothing made the default while the mailbox refused.
    EXPECT_FALSE(fs::exists(repo)) << wrong.out;
    EXPECT_EQ(dir.read("home/repo.xml").find("repo_url"), std::string::npos);
    EXPECT_EQ(dir.read("home/repo.xml").find("email_url"), std::string::npos);

    const Outcome no_terminal = cli({"init", repo, "--mail", "tester@test.invalid"});
    EXPECT_EQ(no_terminal.status, 2) << no_terminal.out;
    EXPECT_NE(no_terminal.out.find("--password-file"), std::string::npos) << no_terminal.out;
}

}  // namespace
}  // namespace backup
