// The update server's description of the newest program: its version text,
// the installer's address and SHA-256, and the change log shown to the user.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace backup {

struct UpdateDescriptor {
    std::string version;
    std::string url;     // http only
    std::string sha256;  // 64 hexadecimal digits, either case
    std::string change_log;
};

// The server path of the descriptor document.
inline constexpr const char* kDescriptorPath = "/update/stowbox.xml";

// Root "stowbox" with "version", "change_log" and "x86" ("url", "sha256");
// none when the body does not parse, the root is named otherwise, or "x86"
// is missing.
std::optional<UpdateDescriptor> parse_update_descriptor(std::string_view body);

// Orders version texts by their dot-separated components: numbers by value
// (so 1.10.0 is newer than 1.9.0), other components byte-wise; a text that
// is a prefix of the other is the older. Negative, 0 or positive.
int compare_versions(std::string_view left, std::string_view right);

// The running program's version text, "%d.%d.%d".
std::string own_version_text();

}  // namespace backup
