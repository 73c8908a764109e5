// The TCP port of the LAN protocol (and the UDP port of discovery).
#pragma once

#include <cstdint>
#include <optional>

namespace backup {

inline constexpr uint16_t kDefaultLanPort = 9010;

// STOWBOX_LAN_PORT when it holds a port number (several servers on one test
// host), else the configured `setting`, else 9010.
uint16_t lan_port(std::optional<uint16_t> setting = std::nullopt);

}  // namespace backup
