// The signature that names the removable volume receiving automatic
// repository copies ("auto_backup" / "usb_volume" / "signature" in repo.xml).
#pragma once

#include <cstdint>
#include <string>

namespace backup {

// Lower-case hex SHA-256 of a fixed 32-byte program constant followed by
// the volume's 32-bit serial number, little-endian.
std::string volume_signature(uint32_t volume_serial);

}  // namespace backup
