// The S3 locator "s3:http://HOST:PORT/BUCKET[/PREFIX]" (or https): reading
// it, and the form shown to people, which never carries a secret.
#pragma once

#include <optional>
#include <string>

namespace backup {

inline constexpr char kS3Scheme[] = "s3:";

struct S3Locator {
    std::string endpoint;  // "http://host:port"
    std::string bucket;    // at least 3 characters
    std::string prefix;    // "" or "some/path/" (always ending in "/")
};

bool is_s3_locator(const std::string& locator);
// None when the text does not have the locator's shape, names no bucket or
// a bucket of fewer than 3 characters, or carries user information
// (credentials come from the environment, never from the locator).
std::optional<S3Locator> parse_s3_locator(const std::string& locator);
std::string s3_locator_text(const S3Locator& parts);
// The locator as shown: anything between the scheme and an "@" is masked.
std::string masked_s3_locator(const std::string& locator);

}  // namespace backup
