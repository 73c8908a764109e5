// Where the S3 kind finds its keys and region: AWS_ACCESS_KEY_ID and
// AWS_SECRET_ACCESS_KEY, else the profile AWS_PROFILE (or "default") of
// ~/.aws/credentials; the region from AWS_DEFAULT_REGION, else "default".
#pragma once

#include <optional>
#include <string>

#include "kit/s3/s3_client.h"

namespace backup {

// None when neither the environment nor the credentials file has both keys.
std::optional<kit::s3::Credentials> s3_credentials();
// The keys of `profile` in a credentials file's text (INI sections).
std::optional<kit::s3::Credentials> credentials_in_file(const std::string& text,
                                                        const std::string& profile);
std::string s3_region();

}  // namespace backup
