/*
 * Turns the EntryStat records of Env's lstat and folder listings into Nodes. Both listing
 * functions convert every entry, then sort the whole output list by name_less.
 */
#include "src/content/entry_scan.h"

#include <sys/stat.h>

namespace backup {
namespace {

int32_t node_type(uint32_t mode) {
    // Fifos, sockets and devices fall through to kNodeNone.
    if (S_ISREG(mode)) return kNodeFile;
    if (S_ISDIR(mode)) return kNodeDir;
    if (S_ISLNK(mode)) return kNodeSymlink;
    return kNodeNone;
}

void fill_from(const EntryStat& entry, Node& node) {
    node.type = node_type(entry.mode);
    // Keeps permission bits plus the setuid, setgid and sticky bits; 0100755 becomes 0755.
    node.mode = static_cast<int32_t>(entry.mode & 07777);
    node.mtime = entry.mtime;
    node.size = entry.size;
}

void append_sorted(std::vector<EntryStat>& entries, NodeList& out) {
    for (EntryStat& entry : entries) {
        Node node;
        node.name = std::move(entry.name);
        fill_from(entry, node);
        out.push_back(std::move(node));
    }
    // Sorts the whole list, so nodes already in `out` are mixed in with the new ones.
    out.sort(name_less);
}

}  // namespace

bool stat_path(Env& env, const std::string& path, Node& node) {
    // Always returns true; failures surface as exceptions from stat_entry.
    fill_from(stat_entry(env, path), node);
    return true;
}

void list_directory(Env& env, const std::string& folder, NodeList& out,
                    const std::string& pattern) {
    std::vector<EntryStat> entries;
    list_folder(env, folder, entries, pattern);
    append_sorted(entries, out);
}

int list_directory_checked(Env& env, const std::string& folder, NodeList& out,
                           std::vector<ListingProblem>& problems) {
    std::vector<EntryStat> entries;
    // On an error, nothing is appended and `out` is left as it was.
    if (const int error = list_folder_checked(env, folder, entries, problems); error != 0)
        return error;
    append_sorted(entries, out);
    return 0;
}

}  // namespace backup
