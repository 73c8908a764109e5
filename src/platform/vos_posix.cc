/*
 * Lists and examines folder entries through an Env, and chooses the program's folders from
 * environment variables. A listing opens the folder once and examines each name relative to that
 * descriptor with fstatat, without following links. list_folder drops entries it cannot examine
 * without a word, while list_folder_checked records them. The vos folder functions create the
 * folder they return when stat cannot find it. log_folder_native falls back to the
 * application-data folder whenever its own choice cannot be used.
 */
#include "src/platform/vos_posix.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "src/base/exception.h"
#include "src/platform/durable_folder.h"
#include "src/platform/env.h"

namespace backup {
namespace {

// The name is whatever the caller passes: a bare name from a listing, or the full path from
// stat_entry. mtime keeps whole seconds only.
EntryStat entry_of(std::string_view name, const struct stat& st) {
    return EntryStat{std::string(name), static_cast<uint32_t>(st.st_mode),
                     static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_size)};
}

// Turns a failing Status from make_folders_durably into an Exception tagged with this file.
void make_folder_chain(const std::string& path) {
    if (const Status s = make_folders_durably(path); s != ok) throw Exception(s, STOWBOX_MODULE, __LINE__);
}

}  // namespace

EntryStat stat_entry(Env& env, const std::string& path) {
    struct stat st {};
    if (env.lstat(path, &st) != 0) STOWBOX_THROW_MSG(failed, errno, "cannot examine " + path);
    return entry_of(path, st);
}

namespace {

// The names of `folder` and the folder open, so each entry is examined
// relative to it (a path near the system's limit stays within it): 0 or
// the error number of opening it.
int open_listing(Env& env, const std::string& folder, EnvFd& fd, std::vector<std::string>& names) {
    // The descriptor is handed to fd, so it stays open while the caller examines entries relative
    // to it.
    fd = EnvFd(env, env.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0));
    // errno is read right after the failed open, before anything else can change it.
    if (!fd.valid()) return errno;
    return env.read_folder(folder, names);
}

}  // namespace

int list_folder_checked(Env& env, const std::string& folder, std::vector<EntryStat>& out,
                        std::vector<ListingProblem>& problems) {
    EnvFd dir(env, -1);
    std::vector<std::string> names;
    if (const int error = open_listing(env, folder, dir, names); error != 0) return error;
    for (const std::string& name : names) {
        struct stat st {};
        if (env.fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            // Every error other than ENOENT is recorded with its errno, and the entry is left out
            // of out.
            if (errno != ENOENT) problems.push_back({name, errno});
            continue;  // ENOENT: vanished since it was listed
        }
        out.push_back(entry_of(name, st));
    }
    // Still 0 when some entries went into problems: only a folder that could not be opened returns
    // an error.
    return 0;
}

void list_folder(Env& env, const std::string& folder, std::vector<EntryStat>& out,
                 const std::string& pattern) {
    EnvFd dir(env, -1);
    std::vector<std::string> names;
    if (open_listing(env, folder, dir, names) != 0) return;
    for (const std::string& name : names) {
        // With flags 0, a leading dot is matched by a wildcard, so "*" also lists hidden entries.
        if (fnmatch(pattern.c_str(), name.c_str(), 0) != 0) continue;
        struct stat st {};
        if (env.fstatat(dir.get(), name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        out.push_back(entry_of(name, st));
    }
}

namespace vos {

std::string app_data_folder_native() {
    std::string folder;
    // STOWBOX_HOME comes first, then XDG_CONFIG_HOME, then HOME. An empty value counts as unset.
    if (const char* home = std::getenv("STOWBOX_HOME"); home && *home) {
        folder = home;
    } else if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
        folder = std::string(xdg) + "/Stowbox";
    } else if (const char* user_home = std::getenv("HOME"); user_home && *user_home) {
        folder = std::string(user_home) + "/.config/Stowbox";
    } else {
        STOWBOX_THROW(os_error, ENOENT);
    }
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    struct stat st {};
    // The folder is made only when stat fails; make_folder_chain throws when it cannot be made.
    if (stat(folder.c_str(), &st) != 0) make_folder_chain(folder);
    return folder;
}

std::string standard_repository_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/Stowbox/repository";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/Stowbox/repository";
    // Empty when neither variable is set, so the caller has to check.
    return {};
}

std::string log_folder_native() {
    // An explicit application-data folder keeps everything together.
    if (const char* home = std::getenv("STOWBOX_HOME"); home && *home)
        return app_data_folder_native();
    std::string folder;
    if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && *xdg)
        folder = std::string(xdg) + "/Stowbox";
    else if (const char* user_home = std::getenv("HOME"); user_home && *user_home)
        folder = std::string(user_home) + "/.local/state/Stowbox";
    else
        return app_data_folder_native();
    struct stat st {};
    try {
        // When the state folder cannot be made, the application-data folder is used, and that call
        // may itself throw.
        if (stat(folder.c_str(), &st) != 0) make_folder_chain(folder);
    } catch (...) {
        return app_data_folder_native();  // the state folder cannot be made here
    }
    return folder;
}

int sync_directory(const std::string& folder) {
    return Env::posix().sync_folder(folder);
}

std::string real_path(const std::string& path) {
    return Env::posix().real_path(path);
}

int read_link(const std::string& path, std::string& target) {
    return Env::posix().read_link(path, target);
}

int open_for_reading(Env& env, const std::string& path, bool follow) {
    // O_NONBLOCK keeps the open from waiting for a writer when the path is a fifo. When follow is
    // false, O_NOFOLLOW makes the open fail if the path itself is a link.
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    return env.open(path, flags, 0);
}

const char* special_kind(Env& env, const std::string& path) {
    struct stat st {};
    // An entry that lstat cannot examine is called "special file", the same as any kind not named
    // below.
    if (env.lstat(path, &st) != 0) return "special file";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
    return "special file";
}

std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    // "a/b/c" gives "a/b", "/a" gives "/", and "a" gives "."; "a/b/" gives "a/b".
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace vos
}  // namespace backup
