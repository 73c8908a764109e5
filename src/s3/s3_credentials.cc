/*
 * Finds S3 keys in the environment first, then in a credentials file read as INI text, and finds
 * the region in the environment.
 */
#include "src/s3/s3_credentials.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace backup {
namespace {

std::string env(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

std::string trimmed(const std::string& text) {
    // Strips spaces, tabs and carriage returns at both ends, so a file with Windows line endings
    // still matches; a line "  name = v" ending in a carriage return gives "name = v".
    const size_t start = text.find_first_not_of(" \t\r");
    if (start == std::string::npos) return {};
    return text.substr(start, text.find_last_not_of(" \t\r") - start + 1);
}

}  // namespace

std::optional<kit::s3::Credentials> credentials_in_file(const std::string& text,
                                                        const std::string& profile) {
    std::istringstream lines(text);
    std::string line, section;
    kit::s3::Credentials found;
    while (std::getline(lines, line)) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        // A bracketed line switches the section; lines before any header belong to the section "".
        if (line.front() == '[' && line.back() == ']') {
            section = trimmed(line.substr(1, line.size() - 2));
            continue;
        }
        if (section != profile) continue;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        const std::string name = trimmed(line.substr(0, equals));
        const std::string value = trimmed(line.substr(equals + 1));
        // A repeated name keeps its last value; other names are ignored.
        if (name == "aws_access_key_id") found.access_key = value;
        if (name == "aws_secret_access_key") found.secret_key = value;
    }
    if (found.access_key.empty() || found.secret_key.empty()) return std::nullopt;
    return found;
}

std::optional<kit::s3::Credentials> s3_credentials() {
    kit::s3::Credentials from_env{env("AWS_ACCESS_KEY_ID"), env("AWS_SECRET_ACCESS_KEY")};
    // Only a full pair from the environment wins; one key alone falls through to the file.
    if (!from_env.access_key.empty() && !from_env.secret_key.empty()) return from_env;
    std::string path = env("AWS_SHARED_CREDENTIALS_FILE");
    // With HOME unset this reads /.aws/credentials.
    if (path.empty()) path = env("HOME") + "/.aws/credentials";
    std::ifstream file(path);
    if (!file) return std::nullopt;
    std::stringstream text;
    text << file.rdbuf();
    const std::string profile = env("AWS_PROFILE");
    return credentials_in_file(text.str(), profile.empty() ? "default" : profile);
}

std::string s3_region() {
    const std::string region = env("AWS_DEFAULT_REGION");
    return region.empty() ? "default" : region;
}

}  // namespace backup
