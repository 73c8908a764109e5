/*
 * Reads from a Repository what the fronts show: the versions of a path, the sources of a device,
 * folder listings and link targets, plus picking one version by time or by id prefix and moving
 * down a stored path.
 */
#include "src/browse/browse.h"

#include <limits.h>

#include <algorithm>

#include "src/base/block.h"
#include "src/base/exception.h"
#include "src/content/folder_attrs.h"

namespace backup {

std::vector<BackupInfo> versions_of(Repository& repo, const rtl::U8String& device,
                                    const rtl::U8String& path) {
    std::vector<BackupInfo> versions;
    repo.search_path(device, path, [&](BackupInfo& info) {
        versions.push_back(info);
        return true;
    });
    return versions;
}

std::optional<BackupInfo> latest_version(const std::vector<BackupInfo>& versions) {
    const BackupInfo* latest = nullptr;
    for (const BackupInfo& v : versions)
        if (latest == nullptr || v.time.view() >= latest->time.view()) latest = &v;
    if (latest == nullptr) return std::nullopt;
    return *latest;
}

std::optional<BackupInfo> pick_version(const std::vector<BackupInfo>& versions,
                                       std::string_view name) {
    for (const BackupInfo& v : versions)
        if (v.time.view() == name) return v;
    // Exact time texts are tried first; a name shorter than six characters is never taken as an id
    // prefix.
    if (name.size() < 6) return std::nullopt;
    std::string lower(name);
    // The name is lowered because to_hex writes lower-case digits, so "AB12CD" matches an id
    // beginning "ab12cd".
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return std::tolower(c); });
    const BackupInfo* found = nullptr;
    for (const BackupInfo& v : versions) {
        if (to_hex(v.id).rfind(lower, 0) != 0) continue;
        // Two different ids sharing the prefix make the name ambiguous; the same id met again is
        // not a conflict.
        if (found != nullptr && found->id != v.id) return std::nullopt;  // ambiguous
        found = &v;
    }
    if (found == nullptr) return std::nullopt;
    return *found;
}

std::vector<rtl::U8String> sources_of(Repository& repo, const rtl::U8String& device) {
    std::vector<rtl::U8String> sources;
    repo.for_each_backup(device, [&](BackupInfo& info) {
        // A linear search keeps first-seen order; the cost grows with the square of the number of
        // distinct sources.
        if (std::find(sources.begin(), sources.end(), info.path) == sources.end())
            sources.push_back(info.path);
        return true;
    });
    return sources;
}

NodeList folder_entries(Repository& repo, const Node& folder) {
    NodeList entries = repo.children_of(folder);
    take_attrs_record(entries);  // the folder's owners table, not an entry
    repo.fill_sizes(entries);
    return entries;
}

std::optional<std::string> link_target(Repository& repo, const Node& link) {
    if (link.type != kNodeSymlink) return std::nullopt;
    std::string target;
    try {
        uint64_t length = repo.object_size(link.id).first;
        // A length of 0, or of PATH_MAX or more, cannot be a link target, so nothing is read.
        if (length == 0 || length >= PATH_MAX) return std::nullopt;
        target.resize(length);
        repo.read_content(reinterpret_cast<uint8_t*>(target.data()), length, link.id);
        target.resize(length);
    } catch (const Exception&) {
        return std::nullopt;  // a damaged link spoils only its own line
    }
    if (target.empty() || target.find('\0') != std::string::npos) return std::nullopt;
    return target;
}

Status descend(Repository& repo, Node& node, std::string_view relative) {
    std::string path(relative);
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (path.empty()) return ok;
    if (path.front() != '/') path.insert(path.begin(), '/');
    return repo.find_in_tree(node, rtl::U8String(path));
}

}  // namespace backup
