#include <gtest/gtest.h>
#include <sys/stat.h>

#include "src/base/hex.h"
#include "src/config/identity_file.h"
#include "src/config/installation_identity.h"
#include "src/config/repo_settings.h"
#include "src/crypto/sha.h"
#include "tests/src/config/temp_folder.h"

namespace backup {
namespace {

using test::TempFolder;

unsigned file_mode(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 0777;
}

InstallationIdentity sample_identity(const char* organisation, const char* machine, uint8_t seed) {
    InstallationIdentity identity{organisation, machine, {}};
    for (size_t i = 0; i < identity.key.size(); ++i)
        identity.key[i] = static_cast<uint8_t>(seed ^ i);
    return identity;
}

bool same(const InstallationIdentity& a, const InstallationIdentity& b) {
    return a.organisation == b.organisation && a.machine == b.machine && a.key == b.key;
}

// Runs `action` and returns the IdentityError text it raised ("" when none).
template <class Action>
std::string identity_error(Action action) {
    try {
        action();
    } catch (const IdentityError& error) {
        return error.what();
    }
    return "";
}

TEST(ConfigIdentity, FirstUseCreatesASecretFileThatLaterStartsRead) {
    TempFolder folder;
    const InstallationIdentity created = open_identity(folder.path());
    EXPECT_EQ(created.organisation, "default");
    EXPECT_EQ(created.machine.size(), 9u);
    EXPECT_TRUE(is_machine_text(created.machine));
    EXPECT_NE(created.machine[0], '0');
    EXPECT_NE(created.key, InstallationKey{});
    EXPECT_EQ(file_mode(identity_path(folder.path())), 0600u);

    EXPECT_TRUE(same(open_identity(folder.path()), created));
    EXPECT_TRUE(same(load_identity(folder.path()), created));
    EXPECT_FALSE(same(new_identity(), created));
}

TEST(ConfigIdentity, FingerprintIsAShortDigestAndUtf8OrganisationsRoundTrip) {
    TempFolder folder;
    const InstallationIdentity identity = sample_identity("研究所 lab", "42", 0x5a);
    save_identity(identity, folder.path());
    const Id digest = sha256(identity.key.data(), identity.key.size());
    EXPECT_EQ(identity.fingerprint(), hex_lower(digest.data(), 4));
    EXPECT_NE(folder.read("identity").find("organisation=研究所 lab\n"), std::string::npos);
    EXPECT_TRUE(same(load_identity(folder.path()), identity));
}

TEST(ConfigIdentity, MissingFileWithRepositoriesIsAnErrorNotANewKey) {
    TempFolder folder;
    RepoSettings settings(sample_identity("o", "1", 1).key, folder.path());
    settings.set_repo_url("file:///srv/repo");
    ASSERT_EQ(settings.save(), ok);

    const std::string message = identity_error([&] { open_identity(folder.path()); });
    EXPECT_NE(message.find(identity_path(folder.path())), std::string::npos) << message;
    EXPECT_FALSE(folder.exists("identity"));
    EXPECT_NE(identity_error([&] { load_identity(folder.path()); }), "");
}

TEST(ConfigIdentity, DamagedFilesAreErrorsNamingTheFile) {
    const std::string key(64, 'a');
    const std::string lines[] = {
        "organisation=o\nmachine=1\n",                             // no key
        "organisation=o\nmachine=1\nkey=" + key.substr(1) + "\n",  // 63 digits
        "organisation=o\nmachine=1\nkey=" + std::string(64, 'A') + "\n",
        "organisation=o\nmachine=12a\nkey=" + key + "\n",
        "organisation=o\nmachine=\nkey=" + key + "\n",
        "organisation=\nmachine=1\nkey=" + key + "\n",
        "organisation=o\nmachine=1\nkey=" + key + "\ncolour=blue\n",
        "organisation=o\nmachine=1\nmachine=2\nkey=" + key + "\n",
        "organisation=o\nmachine 1\nkey=" + key + "\n",
        "organisation=o\xff\nmachine=1\nkey=" + key + "\n",
    };
    for (const std::string& content : lines) {
        TempFolder folder;
        folder.write("identity", content);
        const std::string message = identity_error([&] { open_identity(folder.path()); });
        EXPECT_NE(message.find(identity_path(folder.path())), std::string::npos) << content;
        EXPECT_EQ(folder.read("identity"), content);  // never replaced by a new identity
    }
    TempFolder folder;
    folder.write("identity", "# comment\n\norganisation=o\r\nmachine=0\nkey=" + key + "\n");
    const InstallationIdentity identity = open_identity(folder.path());
    EXPECT_EQ(identity.organisation, "o");
    EXPECT_EQ(identity.machine, "0");
    EXPECT_EQ(identity.key[31], 0xaa);
}

TEST(ConfigIdentity, KeyNeverAppearsInErrors) {
    TempFolder folder;
    const std::string secret = std::string(62, 'b') + "cd";
    folder.write("identity", "organisation=o\nmachine=x\nkey=" + secret + "\n");
    const std::string message = identity_error([&] { load_identity(folder.path()); });
    EXPECT_NE(message, "");
    EXPECT_EQ(message.find("bbbb"), std::string::npos) << message;
}

TEST(ConfigIdentity, ExportWritesOrganisationAndKeyOnly) {
    TempFolder folder;
    const InstallationIdentity identity = sample_identity("acme", "777", 3);
    export_organisation(identity, folder.file("acme.org"));
    EXPECT_EQ(file_mode(folder.file("acme.org")), 0600u);
    EXPECT_EQ(folder.read("acme.org").find("777"), std::string::npos);
    const Organisation organisation = read_organisation(folder.file("acme.org"));
    EXPECT_EQ(organisation.name, "acme");
    EXPECT_EQ(organisation.key, identity.key);
    EXPECT_NE(identity_error([&] {
                  read_organisation(folder.file("missing.org"));
              }).find(folder.file("missing.org")),
              std::string::npos);
}

TEST(ConfigIdentity, JoinTakesTheOrganisationAndReenciphersLocators) {
    TempFolder here;
    TempFolder elsewhere;
    const InstallationIdentity mine = sample_identity("default", "123456789", 1);
    const InstallationIdentity theirs = sample_identity("acme", "555", 2);
    save_identity(mine, here.path());
    {
        RepoSettings settings(mine.key, here.path());
        settings.set_repo_url("file:///srv/repo");
        settings.set_email_url("imaps://u:p@mail.example/box");
        settings.clean().set("name", "clean");
        ASSERT_EQ(settings.save(), ok);
    }
    export_organisation(theirs, elsewhere.file("acme.org"));

    const InstallationIdentity joined =
        join_organisation(elsewhere.file("acme.org"), std::nullopt, here.path());
    EXPECT_TRUE(same(joined, InstallationIdentity{"acme", "123456789", theirs.key}));
    EXPECT_TRUE(same(load_identity(here.path()), joined));
    EXPECT_EQ(file_mode(identity_path(here.path())), 0600u);

    RepoSettings under_new_key(theirs.key, here.path());
    EXPECT_EQ(under_new_key.repo_url(), "file:///srv/repo");
    EXPECT_EQ(under_new_key.email_url(), "imaps://u:p@mail.example/box");
    EXPECT_EQ(under_new_key.stored_clean()->get("name"), "clean");
    EXPECT_NE(RepoSettings(mine.key, here.path()).repo_url(), "file:///srv/repo");

    const InstallationIdentity admin =
        join_organisation(elsewhere.file("acme.org"), std::string("0"), here.path());
    EXPECT_EQ(admin.machine, "0");
    EXPECT_EQ(RepoSettings(theirs.key, here.path()).repo_url(), "file:///srv/repo");
}

TEST(ConfigIdentity, RefusedJoinChangesNothing) {
    TempFolder here;
    const InstallationIdentity mine = sample_identity("default", "1", 1);
    save_identity(mine, here.path());
    export_organisation(sample_identity("acme", "2", 2), here.file("acme.org"));
    here.write("broken.org", "organisation=acme\n");
    const std::string before = here.read("identity");

    EXPECT_NE(identity_error([&] {
                  join_organisation(here.file("acme.org"), std::string("12a"), here.path());
              }),
              "");
    EXPECT_NE(identity_error([&] {
                  join_organisation(here.file("broken.org"), {}, here.path());
              }).find(here.file("broken.org")),
              std::string::npos);
    EXPECT_EQ(here.read("identity"), before);
}

TEST(ConfigIdentity, ProcessWideIdentityIsSetOnceAndServesRepoSettings) {
    TempFolder folder;
    EXPECT_THROW(installation_identity(), std::logic_error);
    const InstallationIdentity identity = sample_identity("o", "9", 9);
    set_installation_identity(identity);
    EXPECT_TRUE(same(installation_identity(), identity));
    EXPECT_THROW(set_installation_identity(sample_identity("p", "8", 8)), std::logic_error);
    EXPECT_TRUE(same(installation_identity(), identity));

    {
        test::ScopedHome home(folder.path());
        RepoSettings settings;
        settings.set_repo_url("file:///x");
        ASSERT_EQ(settings.save(), ok);
    }
    EXPECT_EQ(RepoSettings(identity.key, folder.path()).repo_url(), "file:///x");
}

}  // namespace
}  // namespace backup
