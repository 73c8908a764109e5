// What only the S3 kind has: its locator and keys, the lease two machines
// cannot both hold, and the bucket left by a crash or by damage at any point
// of a backup, which must still open and check, losing no reported backup.
#include "src/s3/s3_repo.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>

#include "src/browse/browse.h"
#include "src/config/installation_identity.h"
#include "src/content/repo_check.h"
#include "src/s3/s3_credentials.h"
#include "src/s3/s3_locator.h"
#include "src/s3/s3_pack_index.h"
#include "src/task/clean_task.h"
#include "tests/src/s3/s3_gateway.h"
#include "tests/src/task/task_fixture.h"
#include "tests/src/task/tree_snapshot.h"

namespace backup::test {
namespace {

const rtl::U8String kMachine("100000002");

TEST(S3Locator, ShapesAndMasking) {
    struct Case {
        const char* text;
        bool valid;
        const char* bucket;
        const char* prefix;
    };
    const Case cases[] = {
        {"s3:http://127.0.0.1:9000/bucket", true, "bucket", ""},
        {"s3:https://s3.example.org/my-bucket/a/b/", true, "my-bucket", "a/b/"},
        {"s3:http://[::1]:80/abc/x", true, "abc", "x/"},
        {"s3:http://host/ab", false, "", ""},          // a bucket needs 3 characters
        {"s3:http://host/", false, "", ""},            // no bucket
        {"s3:ftp://host/bucket", false, "", ""},       // no such scheme
        {"s3:http://key:secret@host/bucket", false, "", ""},  // keys never ride in the locator
        {"s3:http://host/bucket/a//b", false, "", ""},
    };
    for (const Case& c : cases) {
        const std::optional<S3Locator> parsed = parse_s3_locator(c.text);
        ASSERT_EQ(parsed.has_value(), c.valid) << c.text;
        if (!parsed) continue;
        EXPECT_EQ(parsed->bucket, c.bucket) << c.text;
        EXPECT_EQ(parsed->prefix, c.prefix) << c.text;
        EXPECT_EQ(parse_s3_locator(s3_locator_text(*parsed))->prefix, c.prefix) << c.text;
    }
    EXPECT_EQ(masked_s3_locator("s3:http://key:secret@host:1/bucket"), "s3:http://***@host:1/bucket");
    EXPECT_EQ(masked_s3_locator("s3:http://host:1/bucket/a@b"), "s3:http://host:1/bucket/a@b");
}

TEST(S3Credentials, TheProfileNamedIsReadFromTheFile) {
    const std::string file =
        "[default]\naws_access_key_id = A1\naws_secret_access_key=S1\n"
        "# comment\n[backup]\naws_access_key_id=A2\n aws_secret_access_key = S2 \n[half]\n"
        "aws_access_key_id=A3\n";
    EXPECT_EQ(credentials_in_file(file, "default")->secret_key, "S1");
    EXPECT_EQ(credentials_in_file(file, "backup")->access_key, "A2");
    EXPECT_EQ(credentials_in_file(file, "backup")->secret_key, "S2");
    EXPECT_FALSE(credentials_in_file(file, "half")) << "a profile without its secret";
    EXPECT_FALSE(credentials_in_file(file, "absent"));
}

TEST(S3PackIndex, RoundTripsWithHeadersAndReadsTheFormWithout) {
    PackIndex index;
    index.pack_length = 1024;
    for (int i = 0; i < 3; ++i) {
        PackEntry entry;
        entry.id.data()[0] = static_cast<uint8_t>(i + 1);
        entry.offset = 256 * i;
        entry.length = 100 + i;
        entry.header.fill(static_cast<uint8_t>(0x40 + i));
        entry.has_header = true;
        index.entries.push_back(entry);
    }
    const std::string bytes = encode_pack_index(index);
    const std::optional<PackIndex> back = decode_pack_index(bytes);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->pack_length, 1024u);
    ASSERT_EQ(back->entries.size(), 3u);
    EXPECT_EQ(back->entries[2].id, index.entries[2].id);
    EXPECT_EQ(back->entries[2].header, index.entries[2].header);
    EXPECT_TRUE(back->entries[2].has_header);
    // The records alone (a folder pack index's shape) still read, without headers.
    const std::optional<PackIndex> bare = decode_pack_index(bytes.substr(0, 32 + 3 * 48));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->entries[0].has_header);
    EXPECT_EQ(bare->entries[1].offset, 256u);
    for (const size_t cut : {size_t{0}, size_t{31}, size_t{33}, bytes.size() - 1})
        EXPECT_FALSE(decode_pack_index(bytes.substr(0, cut))) << cut;
    std::string beyond = bytes;
    beyond[24] = 1;  // a pack of 1 byte cannot hold the envelopes
    for (int i = 25; i < 32; ++i) beyond[i] = 0;
    EXPECT_FALSE(decode_pack_index(beyond));
}

class S3RepoTest : public TaskFixture {
  protected:
    void SetUp() override {
        if (!has_installation_identity())
            set_installation_identity({rtl::U8String("test"), kMachine, test_installation_key()});
        const std::string problem = find_gateway(gateway);
        ASSERT_TRUE(problem.empty()) << problem;
        bucket = fresh_bucket();
        options.pack_size = 64 << 10;
        options.first_backoff = std::chrono::milliseconds(10);
        make_dir("src");
        std::mt19937 gen(3);
        for (int i = 0; i < 6; ++i) {
            std::string content(20000, '\0');
            for (char& c : content) c = static_cast<char>(gen());
            dir.write("src/f" + std::to_string(i), content);
        }
    }

    std::string locator() const { return "s3:" + gateway.endpoint + "/" + bucket; }

    std::shared_ptr<S3Repo> open(bool read_only = false, const S3Options* with = nullptr) {
        return std::make_shared<S3Repo>(locator(), read_only, test_installation_key(), kMachine,
                                        FolderUse::create, path("cache"), with ? *with : options);
    }

    size_t keys_under(const std::string& prefix) {
        size_t count = 0;
        kit::s3::Client(client_settings(gateway))
            .list(bucket, prefix, [&](const kit::s3::ObjectInfo&) { ++count; });
        return count;
    }

    uint64_t bytes_under(const std::string& prefix) {
        uint64_t bytes = 0;
        kit::s3::Client(client_settings(gateway))
            .list(bucket, prefix, [&](const kit::s3::ObjectInfo& info) { bytes += info.size; });
        return bytes;
    }

    std::vector<BackupInfo> versions(Repository& repo) {
        return versions_of(repo, repo.machine(), rtl::U8String(path("src")));
    }

    static CheckReport check(Repository& repo) { return RepoCheck(repo, {}).run(); }

    void add_file(const std::string& name) {
        dir.write("src/" + name, "new " + name);
    }

    S3Gateway gateway;
    std::string bucket;
    S3Options options;
};

TEST_F(S3RepoTest, TheLeaseKeepsASecondWriterOutButNotAReader) {
    auto first = open();
    try {
        open();
        ADD_FAILURE() << "a second writer got the lease";
    } catch (const Exception& e) {
        EXPECT_EQ(e.status().os_code(), EWOULDBLOCK);
        EXPECT_NE(std::string(e.what()).find(kMachine.str()), std::string::npos)
            << "names the holder: " << e.what();
    }
    EXPECT_NO_THROW(open(true));
    first.reset();  // gives the lease back
    EXPECT_NO_THROW(open());
}

TEST_F(S3RepoTest, AWriterWhoseLeaseRanOutAndWasTakenStoresNothingMore) {
    int64_t now = 1000000;
    S3Options stalled = options;
    stalled.keep_lease = false;
    stalled.lease = std::chrono::seconds(60);
    stalled.clock = [&] { return now; };
    auto slow = open(false, &stalled);
    ASSERT_EQ(backup(path("src"), slow).result, ok);
    now += 61;  // the slow writer stalled past its lease: another machine takes over
    auto other = open(false, &stalled);
    add_file("late");
    EXPECT_NE(backup(path("src"), slow).result, ok) << "its lease is gone";
    ASSERT_EQ(backup(path("src"), other).result, ok);
    slow.reset();
    other.reset();
    auto reader = open(true);
    EXPECT_EQ(versions(*reader).size(), 2u) << "the first writer's first, the second's";
    EXPECT_TRUE(check(*reader).sound());
}

TEST_F(S3RepoTest, AnUploadCutShortLeavesTheLastReportedBackupWhole) {
    {
        auto repo = open();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
    }
    // Cut at each step of storing the next backup: a pack without its index,
    // then a catalogue that never arrives.
    for (const std::string cut : {"index/", "catalogue/"}) {
        add_file("more-" + cut.substr(0, 5));
        S3Options failing = options;
        failing.before_put = [&](const std::string& key) {
            if (key.rfind(cut, 0) == 0) throw std::runtime_error("cut at " + key);
        };
        {
            auto repo = open(false, &failing);
            EXPECT_NE(backup(path("src"), repo).result, ok) << cut;
        }
        auto reader = open(true);
        EXPECT_EQ(versions(*reader).size(), 1u) << cut;
        const CheckReport report = check(*reader);
        EXPECT_TRUE(report.sound()) << cut << ": " << report.problem_count();
    }
    EXPECT_GT(keys_under("data/"), keys_under("index/")) << "the cut left a pack without index";
    {
        auto repo = open();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
        RepoCleanTask clean;
        RecordingListener listener;
        clean.repo = repo;
        clean.interval = Task::Interval{};
        ASSERT_EQ(run_and_wait(clean, &listener), ok);
    }
    EXPECT_EQ(keys_under("data/"), keys_under("index/")) << "clean removed the orphan";
    auto reader = open(true);
    ASSERT_EQ(versions(*reader).size(), 2u);
    EXPECT_TRUE(check(*reader).sound());
    ASSERT_EQ(restore(versions(*reader).back().root, path("out"), reader), ok);
    EXPECT_EQ(snapshot(path("out")), snapshot(path("src")));
}

TEST_F(S3RepoTest, CheckNamesAMissingPackObject) {
    {
        auto repo = open();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
    }
    kit::s3::Client client(client_settings(gateway));
    std::string victim;
    client.list(bucket, "data/", [&](const kit::s3::ObjectInfo& info) { victim = info.key; });
    ASSERT_FALSE(victim.empty());
    client.remove(bucket, victim);
    auto reader = open(true);
    const CheckReport report = check(*reader);
    ASSERT_FALSE(report.sound());
    bool named = false;
    for (const CheckProblem& problem : report.problems)
        named |= problem.code.message().find(victim) != std::string::npos;
    EXPECT_TRUE(named) << "no problem names " << victim;
}

TEST_F(S3RepoTest, CleanRewritesPacksThatAreMostlyGarbage) {
    Id first;
    {
        auto repo = open();
        const BackupRun run = backup(path("src"), repo);
        ASSERT_EQ(run.result, ok);
        first = run.outcome.record.id;
    }
    ASSERT_GE(keys_under("data/"), 2u);
    // Five of the six files go: the packs that held them are mostly garbage.
    for (int i = 1; i < 6; ++i) std::filesystem::remove(path("src/f" + std::to_string(i)));
    {
        auto repo = open();
        ASSERT_EQ(backup(path("src"), repo).result, ok);
    }
    const uint64_t bytes_before = bytes_under("data/");
    ASSERT_GT(bytes_before, 120000u);
    {
        auto repo = open();
        ASSERT_EQ(repo->delete_backup(first), ok);
        RepoCleanTask clean;
        RecordingListener listener;
        clean.repo = repo;
        clean.interval = Task::Interval{};
        ASSERT_EQ(run_and_wait(clean, &listener), ok);
    }
    EXPECT_LT(bytes_under("data/"), 40000u) << "one file and the listings are left";
    EXPECT_EQ(keys_under("data/"), keys_under("index/"));
    auto reader = open(true);
    EXPECT_TRUE(check(*reader).sound());
    ASSERT_EQ(restore(versions(*reader).back().root, path("out"), reader), ok);
    EXPECT_EQ(snapshot(path("out")), snapshot(path("src")));
}

}  // namespace
}  // namespace backup::test
