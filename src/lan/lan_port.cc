#include "src/lan/lan_port.h"

#include <charconv>
#include <cstdlib>
#include <cstring>

namespace backup {

uint16_t lan_port() {
    const char* text = std::getenv("STOWBOX_LAN_PORT");
    if (text == nullptr) return kDefaultLanPort;
    const char* end = text + std::strlen(text);
    uint32_t value = 0;
    const auto [stop, error] = std::from_chars(text, end, value);
    if (error != std::errc() || stop != end || value == 0 || value > 65535) return kDefaultLanPort;
    return static_cast<uint16_t>(value);
}

}  // namespace backup
