#include "kit/s3/s3_client.h"

#include <gtest/gtest.h>

#include <set>

#include "tests/src/s3/fake_http_server.h"
#include "tests/src/s3/s3_gateway.h"

namespace backup {
namespace {

using kit::s3::Client;
using kit::s3::PutCondition;

TEST(S3Signing, QueryIsSortedAndEncodedAsTheSignatureWants) {
    EXPECT_EQ(kit::s3::canonical_query({{"uploadId", "a/b+c"}, {"partNumber", "2"}}),
              "partNumber=2&uploadId=a%2Fb%2Bc");
    EXPECT_EQ(kit::s3::canonical_query({{"uploads", ""}}), "uploads=");
    EXPECT_EQ(kit::s3::canonical_query({{"prefix", "x y"}, {"list-type", "2"}}),
              "list-type=2&prefix=x%20y");
    EXPECT_EQ(kit::s3::uri_encode("data/ab~_-.z", true), "data/ab~_-.z");
    EXPECT_EQ(kit::s3::uri_encode("a/b", false), "a%2Fb");
}

TEST(S3Retries, ServerErrorsAndDroppedConnectionsAreRetriedUntilAnAnswer) {
    test::FakeHttpServer server({test::FakeHttpServer::reply(503), "",
                                 test::FakeHttpServer::reply(429),
                                 test::FakeHttpServer::reply(200, "body")});
    kit::s3::ClientSettings settings;
    settings.endpoint = server.endpoint();
    settings.first_backoff = std::chrono::milliseconds(1);
    Client client(settings);
    EXPECT_EQ(client.get("bucket", "key").value_or("absent"), "body");
    EXPECT_EQ(server.requests(), 4);
}

TEST(S3Retries, GivesUpAfterItsAttemptsAndClientErrorsAreNotRetried) {
    {
        test::FakeHttpServer server({test::FakeHttpServer::reply(500),
                                     test::FakeHttpServer::reply(500)});
        kit::s3::ClientSettings settings;
        settings.endpoint = server.endpoint();
        settings.first_backoff = std::chrono::milliseconds(1);
        settings.attempts = 2;
        Client client(settings);
        try {
            client.get("bucket", "key");
            ADD_FAILURE() << "a 500 after every attempt must fail";
        } catch (const kit::s3::Error& e) {
            EXPECT_EQ(e.status(), 500);
        }
        EXPECT_EQ(server.requests(), 2);
    }
    test::FakeHttpServer server({test::FakeHttpServer::reply(403), test::FakeHttpServer::reply(200)});
    kit::s3::ClientSettings settings;
    settings.endpoint = server.endpoint();
    Client client(settings);
    EXPECT_THROW(client.get("bucket", "key"), kit::s3::Error);
    EXPECT_EQ(server.requests(), 1);
}

class S3ClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const std::string problem = test::find_gateway(gateway);
        ASSERT_TRUE(problem.empty()) << problem;
        bucket = test::fresh_bucket();
    }
    test::S3Gateway gateway;
    std::string bucket;
};

TEST_F(S3ClientTest, ObjectsRoundTripWholeAndByRange) {
    Client client(test::client_settings(gateway));
    client.create_bucket(bucket);
    client.create_bucket(bucket);  // owning it already is fine
    std::string body(100000, '\0');
    for (size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7 + i / 251);
    ASSERT_TRUE(client.put(bucket, "dir/a b+c", body));
    EXPECT_EQ(client.get(bucket, "dir/a b+c"), body);
    EXPECT_EQ(client.head(bucket, "dir/a b+c"), body.size());
    std::string part(1000, '\0');
    EXPECT_EQ(client.get_range(bucket, "dir/a b+c", 99500, 1000,
                               reinterpret_cast<uint8_t*>(part.data())),
              500u) << "a range past the end ends there";
    EXPECT_EQ(part.substr(0, 500), body.substr(99500));
    EXPECT_EQ(client.get(bucket, "absent"), std::nullopt);
    EXPECT_EQ(client.head(bucket, "absent"), std::nullopt);
    client.remove(bucket, "dir/a b+c");
    client.remove(bucket, "dir/a b+c");
    EXPECT_EQ(client.get(bucket, "dir/a b+c"), std::nullopt);
    ASSERT_TRUE(client.put(bucket, "empty", ""));
    EXPECT_EQ(client.get(bucket, "empty"), "");
}

TEST_F(S3ClientTest, ListingFollowsItsPagesAndKeepsToThePrefix) {
    kit::s3::ClientSettings settings = test::client_settings(gateway);
    settings.list_page = 2;
    Client client(settings);
    client.create_bucket(bucket);
    std::set<std::string> put;
    for (int i = 0; i < 5; ++i) {
        put.insert("p/" + std::to_string(i));
        client.put(bucket, "p/" + std::to_string(i), std::string(i, 'x'));
    }
    client.put(bucket, "q/other", "x");
    std::set<std::string> listed;
    client.list(bucket, "p/", [&](const kit::s3::ObjectInfo& info) {
        EXPECT_EQ(info.size, static_cast<uint64_t>(info.key.back() - '0'));
        listed.insert(info.key);
    });
    EXPECT_EQ(listed, put);
}

TEST_F(S3ClientTest, ConditionalPutsTakeOnlyAnAbsentKeyOrTheVersionRead) {
    Client client(test::client_settings(gateway));
    client.create_bucket(bucket);
    PutCondition absent;
    absent.only_if_absent = true;
    const std::optional<std::string> first = client.put(bucket, "lock", "one", absent);
    ASSERT_TRUE(first);
    EXPECT_FALSE(client.put(bucket, "lock", "two", absent));
    PutCondition over_stale;
    over_stale.only_over_etag = "0123456789abcdef0123456789abcdef";
    EXPECT_FALSE(client.put(bucket, "lock", "three", over_stale));
    PutCondition over_first;
    over_first.only_over_etag = *first;
    const std::optional<std::string> second = client.put(bucket, "lock", "four", over_first);
    ASSERT_TRUE(second);
    EXPECT_FALSE(client.put(bucket, "lock", "five", over_first)) << "the first version is gone";
    std::string etag;
    EXPECT_EQ(client.get(bucket, "lock", &etag), "four");
    EXPECT_EQ(etag, *second);
}

TEST_F(S3ClientTest, LargeBodiesGoUpInPartsAndReadBackWhole) {
    kit::s3::ClientSettings settings = test::client_settings(gateway);
    settings.multipart_threshold = 6 << 20;
    settings.part_size = 5 << 20;  // the gateway's smallest part
    Client client(settings);
    client.create_bucket(bucket);
    std::string body((11 << 20) + 123, '\0');
    for (size_t i = 0; i < body.size(); i += 4096) body[i] = static_cast<char>(i >> 12);
    const std::optional<std::string> etag = client.put(bucket, "big", body);
    ASSERT_TRUE(etag);
    EXPECT_NE(etag->find('-'), std::string::npos) << "a multipart ETag names its parts: " << *etag;
    EXPECT_EQ(client.get(bucket, "big"), body);
    EXPECT_GT(client.bytes_sent(), body.size() - 1);
}

}  // namespace
}  // namespace backup
