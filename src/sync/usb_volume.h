// Removable volumes that receive automatic repository copies: preparing a
// repository folder on one (its catalogue carries the volume's signature,
// repo.xml names the volume and the folder), and recognising the prepared
// volume when it is mounted again.
#pragma once

#include <optional>
#include <string>

#include "src/base/exception.h"
#include "src/platform/mount_table.h"

namespace backup {

// A volume or folder that cannot take the automatic copies; the message says why.
class UsbError : public Exception {
  public:
    UsbError(Status status, const char* file, int line)
        : Exception(std::move(status), file, line) {}
};

struct PreparedVolume {
    std::string folder;         // the repository folder, absolute
    std::string mount_point;    // the volume's root
    std::string relative_path;  // folder below the root ("" for the root itself)
    uint32_t serial = 0;
    std::string signature;
};

// The mounted file system that holds `path` (the longest mount point above
// it), from the current mount table.
std::optional<MountEntry> mount_holding(const std::string& path);

// Creates (or opens) the repository in `folder` on a mounted removable
// volume, writes the volume's signature into its catalogue settings and the
// "usb_volume" entry into repo.xml. Throws UsbError naming what is wrong.
PreparedVolume prepare_usb_folder(const std::string& folder);

// For a newly mounted volume: the repository folder to copy into, when the
// volume is the one repo.xml names and the folder carries its signature.
std::optional<std::string> usb_copy_target(const MountEntry& mounted);

}  // namespace backup
