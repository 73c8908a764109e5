/*
 * Prepares a repository folder on a removable volume and later recognises that volume when it is
 * mounted. Preparation resolves the folder, finds the mount holding it and reads the volume's
 * serial. It writes the signature derived from the serial into the repository's settings, and
 * records the signature and the folder's path below the mount point in RepoSettings. Recognition
 * reverses this: the mounted device's serial must give the saved signature, the saved path must
 * stay below the mount point, and the folder must carry that signature.
 */
#include "src/sync/usb_volume.h"

#include <sys/stat.h>

#include <filesystem>

#include "src/config/repo_settings.h"
#include "src/config/volume_signature.h"
#include "src/platform/durable_folder.h"
#include "src/platform/mount_monitor.h"
#include "src/platform/volume_serial.h"
#include "src/repository/local_repo.h"
#include "src/repository/repository.h"

namespace backup {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(Status why) {
    throw UsbError(std::move(why), STOWBOX_MODULE, __LINE__);
}

// True when path equals root or lies under it at a component boundary: below("/media/stick2",
// "/media/stick") is false, since the character after the prefix is '2', not '/'; "/" holds every
// path.
bool below(const std::string& path, const std::string& root) {
    if (root == "/") return true;
    return path == root || (path.rfind(root, 0) == 0 && path[root.size()] == '/');
}

std::string relative_to(const std::string& path, const std::string& root) {
    if (path == root) return {};
    // Drops the root and its separating slash: "/media/stick/repo" under "/media/stick" gives
    // "repo", and under "/" only the leading slash goes.
    return path.substr(root == "/" ? 1 : root.size() + 1);
}

// A stored path that climbs out of the volume is no target.
bool stays_below(const std::string& relative) {
    const fs::path path(relative);
    if (path.is_absolute()) return false;
    for (const fs::path& part : path)
        if (part == "..") return false;
    return true;
}

void mark_repository(const std::string& folder, const std::string& signature) {
    const RepoPtr repo = open_repository(file_locator(folder), false, FolderUse::create);
    RepoUpkeep* local = repo->upkeep();
    // Only a repository with upkeep can store settings; any other kind is refused.
    if (local == nullptr) refuse(repo->lacks("volume signature: it is no folder"));
    if (const Status s = local->set_setting(rtl::U8String("signature"), rtl::U8String(signature));
        s != ok)
        refuse(Status(s.code(), s.os_code(), "cannot write the volume signature into " + folder));
}

}  // namespace

std::optional<MountEntry> mount_holding(const std::string& path) {
    std::optional<MountEntry> best;
    // Keeps the longest mount point above the path, so "/media/stick" wins over "/"; on equal
    // lengths the later table entry replaces the earlier one.
    for (MountEntry& entry : read_mount_table()) {
        if (!below(path, entry.mount_point)) continue;
        // The later of two mounts on one point hides the earlier.
        if (!best || entry.mount_point.size() >= best->mount_point.size()) best = std::move(entry);
    }
    return best;
}

PreparedVolume prepare_usb_folder(const std::string& folder) {
    if (const Status made = make_folders_durably(folder, 0700, 0777); made != ok) refuse(made);
    std::error_code ec;
    // Resolved first so the prefix test against mount points sees no links, dots or doubled
    // slashes.
    const fs::path canonical = fs::canonical(folder, ec);
    if (ec) refuse(Status(os_error, ec.value(), "cannot use " + folder));
    PreparedVolume prepared;
    prepared.folder = canonical.string();
    const std::optional<MountEntry> mount = mount_holding(prepared.folder);
    if (!mount || !MountMonitor::removable(*mount))
        refuse(Status(failed, 0, prepared.folder + " is not on a mounted removable volume"));
    const std::optional<uint32_t> serial = volume_serial(mount->source);
    if (!serial) refuse(Status(failed, 0, "cannot read the serial number of " + mount->source));
    prepared.mount_point = mount->mount_point;
    prepared.relative_path = relative_to(prepared.folder, mount->mount_point);
    prepared.serial = *serial;
    prepared.signature = volume_signature(*serial);
    mark_repository(prepared.folder, prepared.signature);
    RepoSettings settings;
    settings.set_usb_volume({prepared.signature, prepared.relative_path});
    if (const Status saved = settings.save(); saved != ok) refuse(saved);
    return prepared;
}

std::optional<std::string> usb_copy_target(const MountEntry& mounted) {
    const std::optional<RepoSettings::UsbVolume> wanted = RepoSettings().usb_volume();
    if (!wanted) return std::nullopt;
    const std::optional<uint32_t> serial = volume_serial(mounted.source);
    if (!serial || volume_signature(*serial) != wanted->signature) return std::nullopt;
    const std::string relative = wanted->path;
    if (!stays_below(relative)) return std::nullopt;
    const std::string folder = relative.empty()
                                   ? mounted.mount_point
                                   : (fs::path(mounted.mount_point) / relative).string();
    if (!check_signature(folder, rtl::U8String(wanted->signature))) return std::nullopt;
    return folder;
}

}  // namespace backup
