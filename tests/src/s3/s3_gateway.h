// The S3 gateway the test run started (scripts/ceph-start.sh): its endpoint
// and keys from the file STOWBOX_S3_ENV names, and a fresh bucket per test.
// A missing variable or a gateway that does not answer fails the test; it
// never skips.
#pragma once

#include <gtest/gtest.h>
#include <openssl/rand.h>
#include <stdlib.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>

#include "kit/s3/s3_client.h"

namespace backup::test {

struct S3Gateway {
    std::string endpoint;
    kit::s3::Credentials credentials;
};

// Fails the calling test (fatally, through the returned text) when the
// gateway is unknown or silent; otherwise sets the keys in the environment
// the S3 kind reads.
inline std::string find_gateway(S3Gateway& gateway) {
    const char* env_file = std::getenv("STOWBOX_S3_ENV");
    if (env_file == nullptr || *env_file == '\0')
        return "STOWBOX_S3_ENV is not set: run the tests through 'make test', or start a "
               "gateway with scripts/ceph-start.sh DIR and set STOWBOX_S3_ENV=DIR/env";
    std::ifstream file(env_file);
    if (!file) return std::string("cannot read ") + env_file;
    std::map<std::string, std::string> values;
    for (std::string line; std::getline(file, line);) {
        const size_t equals = line.find('=');
        if (equals != std::string::npos) values[line.substr(0, equals)] = line.substr(equals + 1);
    }
    gateway.endpoint = values["STOWBOX_S3_ENDPOINT"];
    gateway.credentials = {values["AWS_ACCESS_KEY_ID"], values["AWS_SECRET_ACCESS_KEY"]};
    if (gateway.endpoint.empty() || gateway.credentials.access_key.empty())
        return std::string(env_file) + " names no endpoint or keys";
    setenv("AWS_ACCESS_KEY_ID", gateway.credentials.access_key.c_str(), 1);
    setenv("AWS_SECRET_ACCESS_KEY", gateway.credentials.secret_key.c_str(), 1);
    unsetenv("AWS_DEFAULT_REGION");
    unsetenv("AWS_PROFILE");
    kit::s3::ClientSettings settings;
    settings.endpoint = gateway.endpoint;
    settings.credentials = gateway.credentials;
    settings.attempts = 2;
    try {
        kit::s3::Client(settings).list("stowbox-probe-absent", "", [](const auto&) {});
    } catch (const kit::s3::Error& e) {
        if (e.status() == 0) return "the gateway at " + gateway.endpoint + " does not answer: " + e.what();
    }
    return {};
}

// A bucket name no other test uses: the test's name and a random suffix.
inline std::string fresh_bucket() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = "t-";
    for (const char c : std::string(info->name()).substr(0, 40))
        name += std::isalnum(static_cast<unsigned char>(c))
                    ? static_cast<char>(std::tolower(static_cast<unsigned char>(c)))
                    : '-';
    uint8_t random[4];
    RAND_bytes(random, sizeof random);
    static const char hex[] = "0123456789abcdef";
    name += '-';
    for (const uint8_t b : random) {
        name += hex[b >> 4];
        name += hex[b & 15];
    }
    return name;
}

inline kit::s3::ClientSettings client_settings(const S3Gateway& gateway) {
    kit::s3::ClientSettings settings;
    settings.endpoint = gateway.endpoint;
    settings.credentials = gateway.credentials;
    settings.first_backoff = std::chrono::milliseconds(10);
    return settings;
}

}  // namespace backup::test
