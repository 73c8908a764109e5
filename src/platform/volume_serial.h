// The 32-bit serial number that names a volume: a FAT or exFAT file
// system's volume serial number, otherwise the first 32 bits of the file
// system's UUID.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace backup {

// From a UUID text as blkid gives it: "1A2B-3C4D" (FAT, exFAT: the serial
// number, high half first) or "0123abcd-...". None without 8 hex digits.
std::optional<uint32_t> serial_from_uuid(const std::string& uuid);

// Probes the block device (libblkid); when it cannot be read (no
// permission), looks it up among the links of /dev/disk/by-uuid.
std::optional<uint32_t> volume_serial(const std::string& device);

}  // namespace backup
