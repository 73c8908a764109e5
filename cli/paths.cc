/*
 * Makes typed paths absolute and compares them by whole path components. absolute_path anchors a
 * relative path at the current folder, normalises it lexically and strips trailing slashes,
 * keeping a lone "/". is_inside appends one "/" to the folder, so only full components count as a
 * match. refuse_backslash turns a bad status from source_path_status into a Failure that carries
 * the status's message.
 */
#include "cli/paths.h"

#include <filesystem>

#include "cli/args.h"
#include "src/task/source_path.h"

namespace cli {

std::string absolute_path(const std::string& path) {
    std::string out = std::filesystem::absolute(path).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

bool is_inside(const std::string& path, const std::string& folder) {
    if (folder.empty()) return false;
    if (path == folder) return true;
    // Example: folder /data/ab gives prefix /data/ab/, so /data/ab/x is inside and /data/abc is
    // not. Folder / is kept as it is, so every absolute path counts as inside it.
    const std::string prefix = folder.back() == '/' ? folder : folder + "/";
    return path.rfind(prefix, 0) == 0;
}

void refuse_backslash(const std::string& path) {
    if (const backup::Status s = backup::source_path_status(path); s != backup::ok)
        throw Failure(s.message());
}

std::string base_name(const std::string& path) {
    // With no slash, the whole path is the name. For "/" itself the result is empty.
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace cli
