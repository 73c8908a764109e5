/*
 * Builds the mount's upper folders from the catalogue. Each device's backups are filed under its
 * machine folder by the components of their source path, and each record becomes a version of that
 * folder and possibly its latest. A final pass over every machine settles clashes between folder
 * and version names.
 */
#include "src/mount/source_tree.h"

#include "src/base/exception.h"
#include "src/mount/mount_names.h"

namespace backup {
namespace {

// Walks `path` one '/'-separated component at a time, creating folders as needed; a component
// presentable_name rejects adds no level. For example, "home/ann" ends at
// machine.folders["home"].folders["ann"] when both components pass.
PathFolder& folder_of_source(PathFolder& machine, std::string_view path) {
    PathFolder* folder = &machine;
    while (!path.empty()) {
        const size_t end = path.find('/');
        const std::string_view component = path.substr(0, end);
        if (presentable_name(component)) folder = &folder->folders[std::string(component)];
        path = end == std::string_view::npos ? std::string_view() : path.substr(end + 1);
    }
    return *folder;
}

void add_version(PathFolder& folder, const BackupInfo& info) {
    const std::string name = version_folder_name(info);
    folder.versions[name] = info;
    // Time texts compare as strings, and with >= a later-listed record of equal time takes over as
    // latest.
    if (folder.latest.empty() || info.time.view() >= folder.latest_time) {
        folder.latest = name;
        folder.latest_time = info.time.str();
    }
}

void settle(PathFolder& folder) {
    for (auto& [name, below] : folder.folders) settle(below);
    // This runs after the recursion: a version sharing a subfolder's name is dropped, and the
    // folder wins.
    for (const auto& [name, below] : folder.folders) folder.versions.erase(name);
    if (folder.folders.count("latest") != 0 || folder.versions.count("latest") != 0)
        folder.latest.clear();
}

}  // namespace

SourceTree read_source_tree(Repository& repo) {
    SourceTree tree;
    DeviceList devices;
    if (const Status s = repo.list_devices(devices); s != ok) STOWBOX_THROW(s, 0);
    for (const rtl::U8String& device : devices) {
        // Devices whose machine folder names coincide share one folder, since operator[] returns
        // the existing entry.
        PathFolder& machine = tree.machines[machine_folder_name(device.view())];
        repo.for_each_backup(device, [&](BackupInfo& info) {
            add_version(folder_of_source(machine, info.path.view()), info);
            return true;
        });
    }
    for (auto& [name, machine] : tree.machines) settle(machine);
    return tree;
}

}  // namespace backup
