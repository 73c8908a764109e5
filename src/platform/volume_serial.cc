/*
 * Finds a 32-bit volume serial from a device's file system UUID. libblkid is asked first. When the
 * device cannot be probed, the udev links under /dev/disk/by-uuid are searched for one that
 * resolves to the same device. serial_from_uuid then packs the first eight hex digits into a
 * number.
 */
#include "src/platform/volume_serial.h"

#include <blkid/blkid.h>

#include <cctype>
#include <filesystem>
#include <memory>

namespace backup {
namespace {

struct ProbeFree {
    void operator()(blkid_struct_probe* probe) const { blkid_free_probe(probe); }
};

std::optional<std::string> probed_uuid(const std::string& device) {
    std::unique_ptr<blkid_struct_probe, ProbeFree> probe(
        blkid_new_probe_from_filename(device.c_str()));
    if (!probe) return std::nullopt;
    blkid_probe_enable_superblocks(probe.get(), 1);
    // Only superblock probing for the UUID value is turned on. Any safeprobe result other than 0
    // gives none.
    blkid_probe_set_superblocks_flags(probe.get(), BLKID_SUBLKS_UUID);
    if (blkid_do_safeprobe(probe.get()) != 0) return std::nullopt;
    const char* value = nullptr;
    if (blkid_probe_lookup_value(probe.get(), "UUID", &value, nullptr) != 0 || !value)
        return std::nullopt;
    return std::string(value);
}

// udev names every file system it saw by its UUID.
std::optional<std::string> linked_uuid(const std::string& device) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // Both sides are made canonical, so a device reached through a different link still matches
    // its by-uuid link. A folder that cannot be listed yields no entries and so gives none.
    const fs::path target = fs::canonical(device, ec);
    if (ec) return std::nullopt;
    for (const fs::directory_entry& link : fs::directory_iterator("/dev/disk/by-uuid", ec)) {
        std::error_code link_ec;
        if (fs::canonical(link.path(), link_ec) == target && !link_ec)
            return link.path().filename().string();
    }
    return std::nullopt;
}

}  // namespace

std::optional<uint32_t> serial_from_uuid(const std::string& uuid) {
    uint32_t serial = 0;
    int digits = 0;
    // Hyphens are skipped and digits are shifted in high first: "1A2B-3C4D" gives 0x1A2B3C4D and
    // "0123abcd-..." gives 0x0123ABCD. Characters after the eighth digit are not looked at.
    for (const char c : uuid) {
        if (c == '-') continue;
        // A non-hex character before the eighth digit gives none, as does a UUID with fewer than
        // eight digits.
        if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
        serial = serial << 4 | static_cast<uint32_t>(std::stoul(std::string(1, c), nullptr, 16));
        if (++digits == 8) return serial;
    }
    return std::nullopt;
}

std::optional<uint32_t> volume_serial(const std::string& device) {
    std::optional<std::string> uuid = probed_uuid(device);
    if (!uuid) uuid = linked_uuid(device);
    if (!uuid) return std::nullopt;
    return serial_from_uuid(*uuid);
}

}  // namespace backup
