// The mail repository against a real Dovecot: objects written and read back
// whole and by prefix, the catalogue carried across sessions, the choice
// between two catalogue messages, and a sync both ways with a local folder.
#include "src/mail/imap_repo.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <random>

#include "kit/net/imap_fetch_response.h"
#include "src/mail/mail_message.h"
#include "src/mail/mail_registration.h"
#include "src/sync/repo_sync_task.h"
#include "src/task/recover_task.h"
#include "tests/kit/dovecot_server.h"
#include "tests/src/status_expect.h"
#include "tests/src/sync/sync_fixture.h"

namespace backup::test {
namespace {

using kit::net::Imap;
using kit::test::DovecotServer;

std::string random_bytes(size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (char& b : bytes) b = static_cast<char>(generator());
    return bytes;
}

const uint8_t* bytes_of(const std::string& text) {
    return reinterpret_cast<const uint8_t*>(text.data());
}

// UID -> Subject header line of every message of a mailbox, deleted or not.
class SubjectLister : public Imap::FetchResponse {
  public:
    std::map<uint32_t, std::string> subjects;
    void on_uid(uint32_t uid) override { uid_ = uid; }
    void on_body(const std::string&, std::istream& content) override {
        std::string line;
        std::getline(content, line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        subjects[uid_] = line;
    }

  private:
    uint32_t uid_ = 0;
};

class ImapRepoTest : public SyncFixture {
  public:
    void SetUp() override {
        SyncFixture::SetUp();
        try {
            server = std::make_unique<DovecotServer>();
        } catch (const std::exception& e) {
            FAIL() << "cannot start the test IMAP server: " << e.what();
        }
        settings.domain = "test.invalid";
        settings.imap_host = "localhost";
        settings.imap_port = static_cast<uint32_t>(std::stoul(server->port()));
        settings.ca_file = server->ca_file();
        std::filesystem::create_directories(home);
    }

    std::string locator(const std::string& mailbox = "Stowbox",
                        const std::string& password = DovecotServer::password) const {
        return "imaps://" + std::string(DovecotServer::user) + ":" + password +
               "@localhost:" + server->port() + "/" + mailbox;
    }

    std::shared_ptr<ImapRepo> open_mail(const std::string& mailbox = "Stowbox") {
        return std::make_shared<ImapRepo>(locator(mailbox), false, test_installation_key(),
                                          kOwnMachine, settings, home);
    }

    // A separate session's view of the mailbox.
    std::map<uint32_t, std::string> listing(const std::string& mailbox = "Stowbox") {
        Imap imap(server->ca_file());
        EXPECT_EQ(imap.open("localhost", server->port()), Imap::ok);
        EXPECT_EQ(imap.login(DovecotServer::user, DovecotServer::password), Imap::ok);
        SubjectLister lister;
        if (imap.select(mailbox) == Imap::ok)
            imap.command("FETCH 1:* (UID BODY.PEEK[HEADER.FIELDS (SUBJECT)])", lister);
        imap.logout();
        return lister.subjects;
    }

    size_t count_subject(const std::string& subject, const std::string& mailbox = "Stowbox") {
        size_t n = 0;
        for (const auto& [uid, line] : listing(mailbox)) n += line == "Subject: " + subject;
        return n;
    }

    std::unique_ptr<DovecotServer> server;
    MailSettings settings;
    std::string home = dir.file("home");
};

TEST_F(ImapRepoTest, ObjectsComeBackWholeAndByPrefixInAnyMailbox) {
    for (const std::string mailbox : {"Stowbox", "Other Box"}) {
        SCOPED_TRACE(mailbox);
        std::vector<std::pair<Id, std::string>> objects;
        for (const size_t size : {60, 5000, 300001})
            objects.emplace_back(sha256(random_bytes(8, size)), random_bytes(size, size + 1));
        std::string cache;
        {
            auto mail = open_mail(mailbox);  // a fresh mailbox
            cache = mail->cache_folder();
            EXPECT_TRUE(std::filesystem::is_directory(cache));
            for (const auto& [id, envelope] : objects) {
                EXPECT_FALSE(mail->exists(id));
                ASSERT_EQ(mail->write_raw(bytes_of(envelope), envelope.size(), id), ok);
                EXPECT_TRUE(mail->exists(id));
            }
        }
        EXPECT_FALSE(std::filesystem::exists(cache)) << "the cache folder goes with the session";
        // Written where it is read: the locator's mailbox.
        EXPECT_EQ(count_subject("obj_" + to_hex(objects[0].first), mailbox), 1u);

        auto mail = open_mail(mailbox);  // the mailbox exists now
        std::vector<uint8_t> buffer(kMaxEnvelope);
        for (const auto& [id, envelope] : objects) {
            ASSERT_TRUE(mail->exists(id));
            uint64_t capacity = buffer.size();
            mail->read_raw(buffer.data(), capacity, id);
            ASSERT_EQ(capacity, envelope.size());
            EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + capacity), envelope);
            for (const uint64_t prefix : {48, 57, 58}) {
                capacity = prefix;
                std::vector<uint8_t> small(prefix);
                mail->read_raw(small.data(), capacity, id);
                ASSERT_EQ(capacity, std::min<uint64_t>(prefix, envelope.size()));
                EXPECT_EQ(std::string(small.begin(), small.begin() + capacity),
                          envelope.substr(0, capacity));
            }
        }
        uint64_t capacity = buffer.size();
        try {
            mail->read_raw(buffer.data(), capacity, sha256("absent"));
            ADD_FAILURE() << "an absent object was read";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), not_found);
        }
    }
}

TEST_F(ImapRepoTest, AnIndexedObjectRaisesCodeOneAndSendsNothing) {
    auto mail = open_mail();
    const std::string envelope = random_bytes(100, 1);
    const Id id = sha256(envelope);
    ASSERT_EQ(mail->write_raw(bytes_of(envelope), envelope.size(), id), ok);
    const size_t before = listing().size();
    try {
        EXPECT_OK(mail->write_raw(bytes_of(envelope), envelope.size(), id));
        ADD_FAILURE() << "a second write of the same id was taken";
    } catch (const Exception& e) {
        EXPECT_EQ(e.code(), failed);
    }
    EXPECT_EQ(listing().size(), before);
}

TEST_F(ImapRepoTest, TheCatalogueTravelsBetweenSessions) {
    BackupInfo info(kFieldAll);
    info.device = kOwnMachine, info.path = "/data/x", info.time = now;
    info.root = Node{};
    info.root.name = "x", info.root.type = kNodeDir, info.root.id = sha256("root");
    {
        auto mail = open_mail();
        ASSERT_EQ(mail->add_backup(info), ok);
    }
    EXPECT_EQ(count_subject("database"), 1u);
    {
        auto mail = open_mail();
        BackupInfo read(kFieldRoot);
        ASSERT_EQ(mail->get_backup(info.id, read), ok);
        EXPECT_EQ(read.root.id, info.root.id);
        TaskIdList tasks;
        EXPECT_EQ(mail->list_tasks(kOwnMachine, tasks), ok);  // reads change nothing
    }
    const auto unchanged = listing();
    {
        auto mail = open_mail();
        DeviceList devices;
        ASSERT_EQ(mail->list_devices(devices), ok);
        EXPECT_EQ(devices, DeviceList{kOwnMachine});
    }
    const auto after_list = listing();
    ASSERT_EQ(after_list.size(), unchanged.size()) << "the superseded catalogue is expunged";
    EXPECT_NE(after_list.rbegin()->first, unchanged.rbegin()->first)
        << "listing the devices uploads the catalogue again";
    auto mail = open_mail();
    BackupInfo read(kFieldRoot);
    EXPECT_EQ(mail->get_backup(info.id, read), ok);
}

// A second session would delete the cache the first one still uploads from.
TEST_F(ImapRepoTest, OneSessionAtATimeUsesAMailboxsCache) {
    BackupInfo info(kFieldAll);
    info.device = kOwnMachine, info.path = "/data/y", info.time = now;
    info.root.type = kNodeDir, info.root.name = "y", info.root.id = sha256("y");
    const FolderLockPolicy saved = folder_lock_policy();
    FolderLockPolicy no_wait = saved;
    no_wait.wait = false;
    set_folder_lock_policy(no_wait);
    {
        auto mail = open_mail();
        ASSERT_EQ(mail->add_backup(info), ok);
        EXPECT_THROW(open_mail(), FolderBusy);
    }
    set_folder_lock_policy(saved);
    auto mail = open_mail();
    BackupInfo read(kFieldRoot);
    EXPECT_EQ(mail->get_backup(info.id, read), ok);
}

TEST_F(ImapRepoTest, TheLaterOfTwoCatalogueMessagesCounts) {
    // Two catalogue files, each with a backup of its own.
    std::vector<Id> backups;
    std::vector<std::string> files;
    const RepoCipher cipher = derive_cipher(test_installation_key());
    for (const char* name : {"older", "later"}) {
        const std::string path = dir.file(std::string(name) + ".db");
        Catalogue catalogue;
        catalogue.open_catalogue(path, &cipher.catalogue_key, false);
        ASSERT_EQ(catalogue.check_version(), ok);
        BackupInfo info(kFieldAll);
        info.device = kOwnMachine, info.path = std::string("/") + name, info.time = now;
        info.root.type = kNodeDir, info.root.name = name, info.root.id = sha256(name);
        ASSERT_EQ(catalogue.add_backup(info), ok);
        catalogue.close_catalogue();
        backups.push_back(info.id);
        files.push_back(dir.read(std::string(name) + ".db"));
    }
    {
        Imap imap(server->ca_file());
        ASSERT_EQ(imap.open("localhost", server->port()), Imap::ok);
        ASSERT_EQ(imap.login(DovecotServer::user, DovecotServer::password), Imap::ok);
        ASSERT_EQ(imap.create("Stowbox"), Imap::ok);
        ASSERT_EQ(imap.select("Stowbox"), Imap::ok);
        std::vector<uint32_t> uids;
        for (const std::string& file : files) {
            uint32_t uid = 0;
            const std::string message =
                compose_mail_message({"database", "backup.db", file}, {"test.invalid", "a@b"});
            ASSERT_EQ(imap.append("Stowbox", message, uid), Imap::ok);
            uids.push_back(uid);
        }
        ASSERT_EQ(imap.uid_store_deleted(uids[0]), Imap::ok);
        imap.logout();  // no CLOSE: the older message stays, marked deleted
    }
    ASSERT_EQ(count_subject("database"), 2u);
    auto mail = open_mail();
    BackupInfo info(kFieldRoot);
    EXPECT_EQ(mail->get_backup(backups[1], info), ok);
    EXPECT_NE(mail->get_backup(backups[0], info), ok);
}

TEST_F(ImapRepoTest, RefusedOpensSayWhy) {
    struct Case {
        const char* name;
        std::string locator;
        Status code;
    };
    const Case cases[] = {
        {"no port", "imaps://tester:pw@localhost/Stowbox", bad_locator},
        {"wrong password", locator("Stowbox", "wrong"), failed},
    };
    for (const Case& c : cases) {
        try {
            ImapRepo repo(c.locator, false, test_installation_key(), kOwnMachine, settings, home);
            ADD_FAILURE() << c.name << ": opened";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), c.code) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(home + "/tester@localhost/Stowbox"))
        << "a refused open leaves no cache behind";
}

TEST_F(ImapRepoTest, LocatorsOpenTheMailboxThroughTheRegistry) {
    GlobalSettings global;
    write_mail_settings(global, settings);
    ASSERT_EQ(global.save(), backup::ok);
    register_mail_repository();
    const RepoPtr first_open = open_repository(locator(), false);
    ASSERT_TRUE(first_open);
    EXPECT_EQ(open_repository(locator(), false), first_open);
    EXPECT_TRUE(std::dynamic_pointer_cast<ImapRepo>(first_open));
}

TEST_F(ImapRepoTest, SyncBothWaysAndRestoreWhatOnlyTheMailboxHad) {
    const Id local_only = add_tree_backup(*first, kOwnMachine, "local", now);
    Id mail_only;
    {
        auto mail = open_mail();
        mail_only = add_tree_backup(*mail, kOwnMachine, "mail", now);
    }
    {
        auto mail = open_mail();
        RepoSyncTask sync(rtl::U8String(), rtl::U8String(), true);
        sync.repo = first;
        sync.peer_repo = mail;
        ASSERT_EQ(run(sync), ok);
        EXPECT_EQ(sync.copied_backups, 2u);
    }
    auto mail = open_mail();
    for (const Id& backup : {local_only, mail_only}) {
        ASSERT_TRUE(has_backup(*first, backup));
        ASSERT_TRUE(has_backup(*mail, backup));
        EXPECT_TRUE(holds_subtree(*first, *mail, root_of(*first, backup)));
        EXPECT_TRUE(holds_subtree(*mail, *first, root_of(*mail, backup)));
    }
    RecoverTask restore(dir.file("restored"), root_of(*first, mail_only));
    restore.repo = first;
    ASSERT_EQ(run(restore), ok);
    for (const auto& [path, content] : files_of("mail"))
        EXPECT_EQ(dir.read("restored/" + path), content) << path;

    std::printf("mailbox Stowbox after the sync:\n");
    for (const auto& [uid, subject] : listing()) std::printf("  %5u  %s\n", uid, subject.c_str());
}

}  // namespace
}  // namespace backup::test
