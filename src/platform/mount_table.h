// The file systems mounted in this process's mount namespace, as
// /proc/self/mountinfo lists them, and whether one sits on a removable
// block device.
#pragma once

#include <string>
#include <vector>

namespace backup {

struct MountEntry {
    int mount_id = 0;
    // The backing device's numbers; read_mount_table gives a file system in
    // user space over a block device (ntfs-3g, exfat-fuse) that device's.
    unsigned major = 0, minor = 0;
    std::string mount_point;  // octal escapes decoded
    std::string fs_type;
    std::string source;  // e.g. "/dev/sdb1"
};

// Parses mountinfo text; malformed lines are left out.
std::vector<MountEntry> parse_mount_table(const std::string& text);
// The current table, each file system in user space over a block device
// resolved to its device; empty when the table cannot be read.
std::vector<MountEntry> read_mount_table();

// A block device that can be taken away while mounted: marked removable,
// attached over USB, or a loop device (a disk image, attached and detached
// at will). Decided from /sys/dev/block.
bool is_removable_block_device(unsigned major, unsigned minor);

}  // namespace backup
