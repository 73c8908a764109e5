#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <memory>

#include "src/config/atomic_file.h"
#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/config/repo_settings.h"
#include "src/config/server_settings.h"
#include "src/config/task_settings.h"
#include "src/config/volume_signature.h"
#include "tests/src/config/temp_folder.h"

namespace backup {
namespace {

using test::TempFolder;

InstallationKey key_of(uint8_t seed) {
    InstallationKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed + i * 7);
    return key;
}

TEST(ConfigGlobalSettings, MissingFileGivesDefaultsAndEachSaveRaisesTheRevision) {
    TempFolder folder;
    {
        GlobalSettings settings(folder.path());
        EXPECT_FALSE(settings.loaded());
        EXPECT_EQ(settings.expire_months(), 3u);
        EXPECT_EQ(settings.interval(), 604800u);
        EXPECT_EQ(settings.revised_version(), 0u);
        settings.set_expire_months(6);
        ASSERT_EQ(settings.save(), ok);
    }
    {
        GlobalSettings settings(folder.path());
        EXPECT_TRUE(settings.loaded());
        EXPECT_EQ(settings.revised_version(), 1u);
        ASSERT_EQ(settings.save(), ok);
        ASSERT_EQ(settings.save(), ok);
    }
    GlobalSettings settings(folder.path());
    EXPECT_EQ(settings.revised_version(), 3u);
    EXPECT_EQ(settings.expire_months(), 6u);
    EXPECT_EQ(folder.read("global.xml"),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<global>\n"
              "   <clean>\n"
              "      <expire_months>6</expire_months>\n"
              "      <interval>604800</interval>\n"
              "   </clean>\n"
              "   <revised_version>3</revised_version>\n"
              "</global>\n");
}

// A settings file that exists but cannot be used is named with the
// parser's words (or the system's), starts from defaults, and is never
// written over: every save is refused with the same words.
TEST(ConfigSettings, ADamagedFileIsNamedAndNeverWrittenOver) {
    using Open = std::function<std::unique_ptr<Settings>(const std::string&)>;
    const Open task_file = [](const std::string& f) { return std::make_unique<TaskSettings>(f); };
    const Open global_file = [](const std::string& f) {
        return std::make_unique<GlobalSettings>(f);
    };
    const Open repo_file = [](const std::string& f) {
        return std::make_unique<RepoSettings>(key_of(1), f);
    };
    struct Case {
        const char* file;
        std::string content;
        Open open;
        std::string words;
    };
    const Case cases[] = {
        {"task.xml", "<tasks>\n <task><local>/a</local></tesk>\n</tasks>\n", task_file,
         "Start-end tags mismatch at byte 34"},
        {"global.xml", "<global><clean>", global_file, "Start-end tags mismatch at byte 14"},
        {"repo.xml", "<repository><repo_url>ab</repo_url</repository>", repo_file,
         "Error parsing end element tag at byte 34"},
        {"global.xml", "", global_file, "No document element found at byte 0"},
        {"task.xml", "<repository><task/></repository>", task_file,
         "its root element is <repository>, not <tasks>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        TempFolder folder;
        folder.write(c.file, c.content);
        const std::unique_ptr<Settings> settings = c.open(folder.path());
        EXPECT_FALSE(settings->loaded());
        ASSERT_TRUE(settings->damaged());
        const std::string said = settings->damage().describe();
        EXPECT_NE(said.find(folder.file(c.file) + " is damaged (" + c.words + ")"),
                  std::string::npos)
            << said;
        const Status saved = settings->save();
        EXPECT_NE(saved, ok);
        EXPECT_EQ(saved.describe(), said);
        EXPECT_EQ(folder.read(c.file), c.content);
        EXPECT_FALSE(folder.exists(std::string(c.file) + ".tmp"));
    }
    // One that cannot be read: the system's reason.
    TempFolder folder;
    std::filesystem::create_directory(folder.file("global.xml"));
    GlobalSettings settings(folder.path());
    EXPECT_EQ(settings.damage().os_code(), EISDIR);
    EXPECT_NE(settings.save(), ok);
    EXPECT_TRUE(std::filesystem::is_directory(folder.file("global.xml")));
    // A missing file is no damage.
    EXPECT_FALSE(TaskSettings(folder.path()).damaged());
}

TEST(ConfigGlobalSettings, DefaultsFillOnlyWhatIsMissing) {
    TempFolder folder;
    folder.write("global.xml",
                 "<global><revised_version>9</revised_version>"
                 "<clean><interval>86400</interval><extra>kept</extra></clean></global>");
    GlobalSettings settings(folder.path());
    EXPECT_EQ(settings.interval(), 86400u);
    EXPECT_EQ(settings.expire_months(), 3u);
    EXPECT_EQ(settings.revised_version(), 9u);
    EXPECT_EQ(settings.selected().get("extra"), "kept");
}

TEST(ConfigServerSettings, EmptyUntilConfiguredThenKeptAcrossSaves) {
    TempFolder folder;
    {
        GlobalSettings settings(folder.path());
        EXPECT_EQ(read_server_settings(settings), ServerSettings{});
        write_server_settings(settings, {"updates.example.org", "reports.example.org"});
        ASSERT_EQ(settings.save(), ok);
    }
    GlobalSettings settings(folder.path());
    const ServerSettings servers = read_server_settings(settings);
    EXPECT_EQ(servers.update_host, "updates.example.org");
    EXPECT_EQ(servers.report_host, "reports.example.org");
    EXPECT_FALSE(servers.stray_publisher_key);
    EXPECT_EQ(settings.expire_months(), 3u);  // the clean policy beside it is untouched
    EXPECT_EQ(settings.revised_version(), 1u);
}

// A publisher key that older versions kept in global.xml is seen, never used.
TEST(ConfigServerSettings, APublisherKeyInTheFileIsOnlyNotedAsStray) {
    TempFolder folder;
    folder.write("global.xml",
                 "<global><servers><update_host>u</update_host>"
                 "<publisher_key>-----BEGIN PUBLIC KEY-----</publisher_key></servers></global>");
    GlobalSettings settings(folder.path());
    const ServerSettings servers = read_server_settings(settings);
    EXPECT_EQ(servers.update_host, "u");
    EXPECT_TRUE(servers.stray_publisher_key);
}

TEST(ConfigSettings, FilesGoToTheApplicationDataFolderByDefault) {
    TempFolder folder;
    const std::string home = folder.file("home");
    test::ScopedHome scoped_home(home);
    GlobalSettings settings;
    ASSERT_EQ(settings.save(), ok);
    EXPECT_EQ(settings.path(), home + "/global.xml");
    EXPECT_TRUE(folder.exists("home/global.xml"));
}

// Ends the file-size limit and the ignored signal however the test ends.
class FileSizeLimit {
  public:
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &saved_);
        previous_handler_ = signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, previous_handler_);
    }

  private:
    rlimit saved_{};
    sighandler_t previous_handler_;
};

TEST(ConfigAtomicSave, AFailedSaveLeavesTheOldFileWhole) {
    TempFolder folder;
    TaskSettings tasks(folder.path());
    tasks.add_task().set("name", "first");
    ASSERT_EQ(tasks.save(), ok);
    const std::string before = folder.read("task.xml");

    for (int i = 0; i < 200; ++i) tasks.add_task().set("local", "/home/user/folder/number");
    {
        FileSizeLimit limit(before.size() + 10);  // the write stops part way
        EXPECT_NE(tasks.save(), ok);
    }
    EXPECT_EQ(folder.read("task.xml"), before);
    EXPECT_FALSE(folder.exists("task.xml.tmp"));

    std::filesystem::create_directory(folder.file("task.xml.tmp"));  // cannot be created
    std::filesystem::create_directory(folder.file("task.xml.tmp/inside"));
    const Status refused = tasks.save();
    EXPECT_EQ(refused, os_error);
    EXPECT_NE(refused.os_code(), 0) << "the system's reason travels with the result";
    EXPECT_EQ(refused.message(), "cannot write " + folder.file("task.xml"));
    EXPECT_EQ(folder.read("task.xml"), before);
}

TEST(ConfigAtomicSave, ReplacesTheFileAndClearsAStaleTemporary) {
    TempFolder folder;
    folder.write("f.txt", "old");
    folder.write("f.txt.tmp", "left by a crash");
    ASSERT_EQ(write_file_atomically(folder.file("f.txt"), "new", 0600), ok);
    EXPECT_EQ(folder.read("f.txt"), "new");
    EXPECT_FALSE(folder.exists("f.txt.tmp"));
    struct stat st {};
    ASSERT_EQ(stat(folder.file("f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(ConfigRepoSettings, LocatorsAreStoredEncipheredAndReadBack) {
    TempFolder folder;
    const InstallationKey key = key_of(1);
    {
        RepoSettings settings(key, folder.path());
        EXPECT_EQ(settings.repo_url(), "");
        EXPECT_FALSE(settings.has_email_url());
        settings.set_repo_url("file:///srv/备份");
        settings.set_email_url("imaps://user:secret@mail.example:993/Stowbox");
        ASSERT_EQ(settings.save(), ok);
    }
    const std::string stored = folder.read("repo.xml");
    EXPECT_EQ(stored.find("secret"), std::string::npos);
    EXPECT_EQ(stored.find("srv"), std::string::npos);

    RepoSettings settings(key, folder.path());
    EXPECT_EQ(settings.repo_url(), "file:///srv/备份");
    EXPECT_EQ(settings.email_url(), "imaps://user:secret@mail.example:993/Stowbox");
    EXPECT_TRUE(settings.has_email_url());
    const std::string text = settings.root().get("repo_url");
    EXPECT_EQ(text.size() % 32, 0u);
    EXPECT_EQ(text.find_first_not_of("0123456789abcdef"), std::string::npos);

    EXPECT_EQ(settings.locator_problem(), ok);
}

// Locators made under another installation key are not read as noise: the
// problem names the file, the locator and the key it was tried under.
TEST(ConfigRepoSettings, LocatorsOfAnotherKeyNameTheKey) {
    TempFolder folder;
    {
        RepoSettings settings(key_of(1), folder.path());
        settings.set_email_url("imaps://user@mail.example/Stowbox");
        ASSERT_EQ(settings.save(), ok);
    }
    const RepoSettings other_key(key_of(2), folder.path());
    EXPECT_EQ(other_key.email_url(), "");
    const std::string said = other_key.locator_problem().describe();
    const std::string fingerprint = InstallationIdentity{{}, {}, key_of(2)}.fingerprint();
    for (const std::string& part : {folder.file("repo.xml"), std::string("\"email_url\""),
                                    "installation key " + fingerprint, folder.file("identity")})
        EXPECT_NE(said.find(part), std::string::npos) << said;
    EXPECT_EQ(RepoSettings(key_of(1), folder.path()).locator_problem(), ok);
}

TEST(ConfigRepoSettings, SharedRepositoryFoldersOnlyWhenAllowed) {
    TempFolder folder;
    const InstallationKey key = key_of(1);
    for (const auto& [value, allowed] : {std::pair{"", false}, std::pair{"0", false},
                                         std::pair{"yes", false}, std::pair{"1", true}}) {
        {
            RepoSettings settings(key, folder.path());
            settings.root().set("allow_shared_folder", value);
            ASSERT_EQ(settings.save(), ok);
        }
        EXPECT_EQ(RepoSettings(key, folder.path()).allow_shared_folder(), allowed) << value;
    }
}

TEST(ConfigRepoSettings, MalformedLocatorTextReadsEmpty) {
    const std::string texts[] = {
        std::string(31, 'a'),
        std::string(33, 'a'),
        std::string(32, 'A'),
        std::string(32, 'g'),
    };
    for (const std::string& text : texts) {
        TempFolder folder;
        folder.write("repo.xml", "<repository><email_url>" + text + "</email_url></repository>");
        RepoSettings settings(key_of(1), folder.path());
        EXPECT_EQ(settings.email_url(), "") << text;
        EXPECT_FALSE(settings.has_email_url()) << text;
        EXPECT_EQ(settings.locator_problem(), ok) << text;  // not a key that does not fit
    }
}

TEST(ConfigRepoSettings, CleanElementIsClearedForTheTask) {
    TempFolder folder;
    folder.write("repo.xml",
                 "<repository><clean><name>old</name><interval>fixed 60</interval></clean>"
                 "</repository>");
    RepoSettings settings(key_of(1), folder.path());
    ASSERT_NE(settings.stored_clean(), nullptr);
    EXPECT_EQ(settings.stored_clean()->get("interval"), "fixed 60");
    XmlNode& clean = settings.clean();
    EXPECT_TRUE(clean.children().empty());
    clean.set("interval", "fixed 604800");
    ASSERT_EQ(settings.save(), ok);
    RepoSettings reread(key_of(1), folder.path());
    EXPECT_EQ(reread.stored_clean()->get("interval"), "fixed 604800");
    EXPECT_EQ(reread.stored_clean()->find("name"), nullptr);
}

TEST(ConfigRepoSettings, OnlyAFirstUsbVolumeChildCounts) {
    TempFolder folder;
    folder.write("repo.xml",
                 "<repository><auto_backup><other/><usb_volume><signature>ab</signature>"
                 "</usb_volume></auto_backup></repository>");
    RepoSettings settings(key_of(1), folder.path());
    EXPECT_FALSE(settings.usb_volume());

    settings.set_usb_volume({volume_signature(0x1234abcd), "backups/stowbox"});
    ASSERT_EQ(settings.save(), ok);
    const auto volume = RepoSettings(key_of(1), folder.path()).usb_volume();
    ASSERT_TRUE(volume);
    EXPECT_EQ(volume->signature, volume_signature(0x1234abcd));
    EXPECT_EQ(volume->path, "backups/stowbox");
}

TEST(ConfigVolumeSignature, IsTheHexDigestOfConstantAndLittleEndianSerial) {
    // Digests computed outside the program from the constant and the serial's bytes.
    EXPECT_EQ(volume_signature(0x12345678),
              "af62ae23e244b2fd7edf179214c6bdc13e989c8aea35f4aaa88d4cb6467a53b2");
    EXPECT_EQ(volume_signature(0),
              "f4685be79bc9a5fa7e258860a9ddfa310a860e8894355702391d4f1d336d169c");
    EXPECT_NE(volume_signature(0x12345678), volume_signature(0x78563412));
}

TEST(ConfigTaskSettings, TasksKeepTheirOrderAndContent) {
    TempFolder folder;
    {
        TaskSettings settings(folder.path());
        EXPECT_TRUE(settings.tasks().empty());
        for (const char* name : {"/home/a", "/home/b", "/home/c"}) {
            XmlNode& task = settings.add_task();
            task.set("name", name);
            task.set("interval", "fixed 3600");
            task.set("last_time", "");
            task.set("local", name);
        }
        ASSERT_EQ(settings.save(), ok);
    }
    TaskSettings settings(folder.path());
    const auto tasks = settings.tasks();
    ASSERT_EQ(tasks.size(), 3u);
    EXPECT_EQ(tasks[0]->get("local"), "/home/a");
    EXPECT_EQ(tasks[2]->get("name"), "/home/c");
    EXPECT_EQ(tasks[1]->get("interval"), "fixed 3600");
    EXPECT_NE(folder.read("task.xml").find("      <last_time/>\n"), std::string::npos);

    settings.clear_tasks();
    ASSERT_EQ(settings.save(), ok);
    EXPECT_TRUE(TaskSettings(folder.path()).tasks().empty());
}

// Two writers of the task list that read the same version: the second save
// is refused, not written over the first, until it reads the file again.
TEST(ConfigTaskSettings, ASaveOverAVersionItDidNotReadIsRefused) {
    TempFolder folder;
    TaskSettings first(folder.path());
    TaskSettings second(folder.path());
    first.add_task().set("local", "/first");
    ASSERT_EQ(first.save(), ok);
    second.add_task().set("local", "/second");
    const Status refused = second.save();
    EXPECT_EQ(refused, restart);
    EXPECT_NE(refused.message().find(folder.file("task.xml")), std::string::npos);
    ASSERT_EQ(first.save(), ok);  // its own write is the version it knows
    TaskSettings again(folder.path());
    ASSERT_EQ(again.tasks().size(), 1u);
    EXPECT_EQ(again.tasks()[0]->get("local"), "/first");
    again.add_task().set("local", "/second");
    ASSERT_EQ(again.save(), ok);
    EXPECT_EQ(TaskSettings(folder.path()).tasks().size(), 2u);
}

// Paths are kept as their bytes: UTF-8 text as it is, and bytes that are not
// UTF-8 (a POSIX name may hold any) written raw and read back the same.
TEST(ConfigTaskSettings, PathsKeepTheirBytesThroughTheFile) {
    TempFolder folder;
    const std::string path = "/home/数据/bad\xff\xfe name";
    {
        TaskSettings settings(folder.path());
        settings.add_task().set("local", path);
        ASSERT_EQ(settings.save(), ok);
    }
    EXPECT_NE(folder.read("task.xml").find("<local>" + path + "</local>"), std::string::npos);
    TaskSettings settings(folder.path());
    ASSERT_EQ(settings.tasks().size(), 1u);
    EXPECT_EQ(settings.tasks()[0]->get("local"), path);
}

}  // namespace
}  // namespace backup
