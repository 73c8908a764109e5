/*
 * Creates a path one component at a time, shortest prefix first, and flushes the parent after each
 * mkdir that actually creates a folder, so the new entry survives a power cut. Components that
 * already exist pass silently, and only the final path is checked with stat to be a folder.
 */
#include "src/platform/durable_folder.h"

#include <sys/stat.h>

#include <cerrno>

#include "src/platform/env.h"
#include "src/platform/vos_posix.h"

namespace backup {
namespace {

// A file system that cannot flush a folder at all (some network and FUSE
// ones) gives nothing more to wait for.
bool cannot_flush_folders(int error) {
    // Such file systems report the folder flush as EINVAL or ENOTSUP, and make_one then counts the
    // folder as made.
    return error == EINVAL || error == ENOTSUP;
}

Status make_one(Env& env, const std::string& folder, mode_t mode) {
    if (env.mkdir(folder, mode) != 0) {
        // An existing entry is not flushed again, since only a fresh mkdir changes the parent; an
        // existing non-folder also passes here and is caught by the final stat or by ENOTDIR from
        // the next mkdir.
        if (errno == EEXIST) return ok;
        return Status(os_error, errno, "cannot create the folder " + folder);
    }
    const std::string parent = vos::parent_folder(folder);
    if (const int error = env.sync_folder(parent); error != 0 && !cannot_flush_folders(error))
        return Status(os_error, error, "cannot flush the folder " + parent);
    return ok;
}

}  // namespace

Status make_folders_durably(Env& env, const std::string& path, mode_t last_mode,
                            mode_t between_mode) {
    std::string folder = path;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    if (folder.empty()) return Status(os_error, ENOENT, "cannot create a folder without a name");
    for (size_t pos = 1; pos < folder.size(); ++pos) {
        // Each slash ends one prefix; a slash after another is skipped, so '/a//b' makes '/a'
        // once, and starting at 1 skips the root.
        if (folder[pos] != '/' || folder[pos - 1] == '/') continue;
        if (const Status s = make_one(env, folder.substr(0, pos), between_mode); s != ok) return s;
    }
    if (const Status s = make_one(env, folder, last_mode); s != ok) return s;
    struct stat st {};
    if (env.stat(folder, &st) != 0)
        return Status(os_error, errno, "cannot examine the folder " + folder);
    if (!S_ISDIR(st.st_mode))
        return Status(os_error, ENOTDIR, folder + " exists and is not a folder");
    return ok;
}

Status make_folders_durably(const std::string& path, mode_t last_mode, mode_t between_mode) {
    return make_folders_durably(Env::posix(), path, last_mode, between_mode);
}

}  // namespace backup
