/*
 * Reads and writes S3 locators, and masks user information when a locator is shown.
 */
#include "src/s3/s3_locator.h"

#include <boost/regex.hpp>

namespace backup {
namespace {

// The host allows letters, digits, dots, dashes, brackets and colons but no @, so a locator with
// user information fails; the bucket has 3 to 63 characters.
const boost::regex& locator_pattern() {
    // scheme, host[:port], bucket, optional prefix.
    static const boost::regex pattern(
        "s3:(https?://[A-Za-z0-9.\\-\\[\\]:]+)/([a-z0-9][a-z0-9.\\-]{2,62})(/(.*))?");
    return pattern;
}

}  // namespace

bool is_s3_locator(const std::string& locator) {
    return locator.compare(0, sizeof kS3Scheme - 1, kS3Scheme) == 0;
}

std::optional<S3Locator> parse_s3_locator(const std::string& locator) {
    boost::smatch match;
    if (!boost::regex_match(locator, match, locator_pattern())) return std::nullopt;
    // A prefix is stored without its trailing slashes, plus one: "a/b//" becomes "a/b/", while
    // "a//b" is refused.
    S3Locator parts{match[1], match[2], match[4]};
    while (!parts.prefix.empty() && parts.prefix.back() == '/') parts.prefix.pop_back();
    if (parts.prefix.find("//") != std::string::npos) return std::nullopt;
    if (!parts.prefix.empty()) parts.prefix += '/';
    return parts;
}

std::string s3_locator_text(const S3Locator& parts) {
    std::string text = kS3Scheme + parts.endpoint + "/" + parts.bucket;
    if (!parts.prefix.empty()) text += "/" + parts.prefix.substr(0, parts.prefix.size() - 1);
    return text;
}

std::string masked_s3_locator(const std::string& locator) {
    const size_t scheme_end = locator.find("://");
    if (scheme_end == std::string::npos) return locator;
    const size_t host_start = scheme_end + 3;
    const size_t path = locator.find('/', host_start);
    const size_t at = locator.rfind('@', path);
    // An @ after the first slash past the host is left alone.
    if (at == std::string::npos || at < host_start) return locator;
    return locator.substr(0, host_start) + "***" + locator.substr(at);
}

}  // namespace backup
