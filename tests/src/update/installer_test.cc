// The installer checks (digest, publisher signature), the installer's file
// name, and handing the file to the desktop's handler.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "src/update/installer_check.h"
#include "src/update/installer_launch.h"
#include "src/update/update_task.h"
#include "tests/src/temp_dir.h"
#include "tests/src/update/signing_key.h"

namespace backup {
namespace {

using test::SigningKey;
using test::TempDir;

// The file holds the three bytes "abc" and `digest` is the value the first case expects to match.
// The cases check that upper-case hex also matches, and that a shorter, a longer, an altered or an
// empty digest does not.
TEST(InstallerDigest, MatchesInEitherCaseAndNothingElse) {
    TempDir dir;
    dir.write("setup.bin", "abc");
    const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    std::string upper = digest;
    // Converts through `unsigned char`, because `toupper` must not receive a negative `char`.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    struct Case {
        std::string expected;
        bool matches;
    };
    const Case cases[] = {
        {digest, true},
        {upper, true},
        {digest.substr(0, 63), false},
        {digest + "0", false},
        {"ca" + digest.substr(2), false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(installer_digest_matches(dir.file("setup.bin"), c.expected), c.matches)
            << c.expected;
    }
    // A file that cannot be read never matches, even with a correct digest.
    EXPECT_FALSE(installer_digest_matches(dir.file("missing"), digest));
}

TEST(InstallerSignature, OnlyThePublishersSignatureOfTheseBytesVerifies) {
    TempDir dir;
    const std::string installer = "installer bytes\0\x01\x02" + std::string(200000, 'i');
    dir.write("setup.bin", installer);
    // Both key types are tested: EC signatures are over a SHA-256 digest, and Ed25519 signs the
    // message itself. A verifier handling only one type would fail half the cases.
    for (const std::string type : {"EC", "ED25519"}) {
        SCOPED_TRACE(type);
        const SigningKey publisher(type);
        const SigningKey stranger(type);
        struct Case {
            const char* name;
            std::string signature;
            std::string key;
            bool valid;
        };
        // Each case keeps the checker's other two inputs right and breaks one thing: the signer,
        // the signed bytes, the signature, or the configured key.
        const Case cases[] = {
            {"publisher", publisher.sign(installer), publisher.public_pem(), true},
            {"another key", stranger.sign(installer), publisher.public_pem(), false},
            {"other bytes", publisher.sign(installer + "x"), publisher.public_pem(), false},
            {"empty signature", "", publisher.public_pem(), false},
            {"no key configured", publisher.sign(installer), "", false},
            {"key not PEM", publisher.sign(installer), "not a key", false},
        };
        for (const Case& c : cases) {
            dir.write("setup.bin.sig", c.signature);
            EXPECT_EQ(
                installer_signature_valid(dir.file("setup.bin"), dir.file("setup.bin.sig"), c.key),
                c.valid)
                << c.name;
        }
        // A signature file that does not exist is invalid even when the key is right.
        EXPECT_FALSE(installer_signature_valid(dir.file("setup.bin"), dir.file("none.sig"),
                                               publisher.public_pem()));
    }
}

TEST(InstallerName, IsTheLastPathComponentWhenThatIsAFileName) {
    // A URL ending in a slash, ".", or ".." has no file name, so the name is empty.
    const std::pair<std::string, std::string> cases[] = {
        {"http://updates/dir/setup.exe", "setup.exe"},
        {"http://updates/setup.bin", "setup.bin"},
        {"http://updates/dir/", ""},
        {"http://updates/dir/..", ""},
        {"http://updates/.", ""},
    };
    for (const auto& [url, name] : cases) EXPECT_EQ(CUpdateTask::installer_name(url), name) << url;
}

// A stand-in for xdg-open on PATH that notes where and with what it ran.
class DesktopHandlerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
        std::filesystem::create_directories(bin.file("bin"));
        // The script writes its working folder and first argument to a temporary file, then
        // renames it to ".ran". The rename means the test never reads a half-written result.
        bin.write("bin/xdg-open",
                  "#!/bin/sh\n{ pwd; echo \"$1\"; } > \"$0.tmp\" && mv \"$0.tmp\" \"$0.ran\"\n");
        ::chmod(bin.file("bin/xdg-open").c_str(), 0755);
    }
    // `PATH` is restored after each test, because the tests replace it to pick which xdg-open is
    // found.
    void TearDown() override { setenv("PATH", saved_path.c_str(), 1); }

    TempDir bin;
    TempDir downloads;
    std::string saved_path;
};

TEST_F(DesktopHandlerTest, OpensTheFileFromItsFolder) {
    setenv("PATH", (bin.file("bin") + ":/usr/bin:/bin").c_str(), 1);
    downloads.write("setup.bin", "x");
    ASSERT_EQ(open_with_desktop(downloads.file("setup.bin")), ok);
    const std::string ran = bin.file("bin/xdg-open.ran");
    // `open_with_desktop` returns before the handler finishes, so the test polls for up to 200 ×
    // 50 ms, that is 10 seconds.
    for (int i = 0; i < 200 && !std::filesystem::exists(ran); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the handler runs apart
    }
    // The handler must run in the installer's folder, given the installer's full path as its only
    // argument.
    EXPECT_EQ(bin.read("bin/xdg-open.ran"), std::filesystem::canonical(downloads.path()).string() +
                                                "\n" + downloads.file("setup.bin") + "\n");
}

TEST_F(DesktopHandlerTest, MissingHandlerIsAnError) {
    // `PATH` now holds only the downloads folder, which has no xdg-open, so starting the handler
    // fails.
    setenv("PATH", downloads.path().c_str(), 1);
    const Status refused = open_with_desktop(downloads.file("setup.bin"));
    EXPECT_EQ(refused, os_error);
    EXPECT_EQ(refused.os_code(), ENOENT);
    // The status carries the OS code from the failed start (ENOENT), and a message naming both the
    // file and the handler.
    EXPECT_EQ(refused.message(), "cannot open " + downloads.file("setup.bin") + " with xdg-open");
}

}  // namespace
}  // namespace backup
