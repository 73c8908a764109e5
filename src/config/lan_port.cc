/*
 * Resolves the LAN port from the environment, then the setting, then the default; an environment
 * value that is not a valid port is ignored, not reported.
 */
#include "src/config/lan_port.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace backup {

namespace {

std::optional<uint16_t> parse_port(const char* text) {
    if (text == nullptr) return std::nullopt;
    const char* end = text + std::strlen(text);
    unsigned value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    // from_chars accepts no sign or leading space, and stop != end rejects trailing text, so
    // "9010x", "0" and "70000" all count as unset.
    if (error != std::errc{} || stop != end || value == 0 || value > 65535) return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

uint16_t lan_port(std::optional<uint16_t> setting) {
    if (const auto from_env = parse_port(std::getenv("STOWBOX_LAN_PORT"))) return *from_env;
    if (setting && *setting != 0) return *setting;
    return kDefaultLanPort;
}

}  // namespace backup
