// The UDP port of discovery (and TCP port of the LAN protocol): 9010, or
// the value of the environment variable STOWBOX_LAN_PORT, which lets tests
// and side-by-side installations on one host use another.
#pragma once

#include <cstdint>

namespace backup {

inline constexpr uint16_t kDefaultLanPort = 9010;

// STOWBOX_LAN_PORT when it holds a port number from 1 to 65535, else 9010.
uint16_t lan_port();

}  // namespace backup
