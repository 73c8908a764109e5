// `stowbox-cli` end to end against the gateway: a bucket made the default
// repository, then every everyday command on it, a sync out and back, and
// the keys never shown.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/src/s3/s3_gateway.h"
#include "tests/src/temp_dir.h"
#include "tests/support/cli_harness.h"

namespace backup {
namespace {

using test::Outcome;

class S3CliTest : public test::CliHarness {
  protected:
    void SetUp() override {
        const std::string problem = test::find_gateway(gateway);
        ASSERT_TRUE(problem.empty()) << problem;
        bucket = test::fresh_bucket();
        std::filesystem::create_directories(data + "/docs");
        write(data + "/docs/a.txt", "alpha");
        write(data + "/b.bin", std::string(3 << 20, 'b'));
    }

    static void write(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }

    Outcome cli(const std::vector<std::string>& words) const {
        Outcome o = test::run_cli(home, words, "");
        EXPECT_EQ(o.out.find(gateway.credentials.secret_key), std::string::npos)
            << "a secret was printed: " << o.out;
        return o;
    }

    std::string locator(const std::string& prefix) const {
        return "s3:" + gateway.endpoint + "/" + bucket + "/" + prefix;
    }

    test::S3Gateway gateway;
    std::string bucket;
};

TEST_F(S3CliTest, EverydayCommandsWorkOnABucket) {
    Outcome o = cli({"--no-lan", "init", locator("main")});
    ASSERT_EQ(o.status, 0) << o.out;
    ASSERT_EQ((o = cli({"--no-lan", "backup", data})).status, 0) << o.out;
    write(data + "/docs/a.txt", "alpha, again");
    std::filesystem::last_write_time(
        data + "/docs/a.txt",
        std::filesystem::last_write_time(data + "/docs/a.txt") + std::chrono::seconds(5));
    ASSERT_EQ((o = cli({"--no-lan", "backup", data})).status, 0) << o.out;
    o = cli({"--no-lan", "versions", data});
    ASSERT_EQ(o.status, 0) << o.out;
    const std::string first_id = o.out.substr(o.out.find("folder") + 8, 12);
    o = cli({"--no-lan", "find", "a.txt"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("/docs/a.txt"), std::string::npos) << o.out;
    o = cli({"--no-lan", "check"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("2 backups"), std::string::npos) << o.out;
    ASSERT_EQ((o = cli({"--no-lan", "restore", data, "--to", dir.file("out")})).status, 0) << o.out;
    std::ifstream restored(dir.file("out/data/docs/a.txt"));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(restored), {}), "alpha, again");
    ASSERT_EQ((o = cli({"--no-lan", "forget", first_id})).status, 0) << o.out;
    ASSERT_EQ((o = cli({"--no-lan", "clean"})).status, 0) << o.out;
    ASSERT_EQ((o = cli({"--no-lan", "compress"})).status, 0) << o.out;
    o = cli({"--no-lan", "check"});
    EXPECT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("1 backups"), std::string::npos) << o.out;

    // Out to another prefix of the bucket, and from the bucket to a folder.
    o = cli({"--no-lan", "sync", "--to", locator("copy"), "--create"});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("1 backups copied"), std::string::npos) << o.out;
    o = cli({"--no-lan", "sync", "--to", dir.file("folder"), "--create"});
    ASSERT_EQ(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("1 backups copied"), std::string::npos) << o.out;
}

TEST_F(S3CliTest, ABucketWithoutARepositoryOrKeysIsRefusedInWords) {
    Outcome o = cli({"--no-lan", "init", "s3:" + gateway.endpoint + "/ab"});
    EXPECT_NE(o.status, 0) << o.out;
    ASSERT_EQ((o = cli({"--no-lan", "init", locator("main")})).status, 0) << o.out;
    o = test::run_cli(home, {"--no-lan", "versions", data},
                      "env -u AWS_ACCESS_KEY_ID -u AWS_SECRET_ACCESS_KEY HOME=" + dir.path() + " ");
    EXPECT_NE(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("AWS_ACCESS_KEY_ID"), std::string::npos) << o.out;
    o = cli({"--no-lan", "sync", "--to", locator("nothing-here")});
    EXPECT_NE(o.status, 0) << o.out;
    EXPECT_NE(o.out.find("no repository"), std::string::npos) << o.out;
}

}  // namespace
}  // namespace backup
