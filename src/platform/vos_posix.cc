#include "src/platform/vos_posix.h"

#include <dirent.h>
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

EntryStat entry_of(std::string_view name, const struct stat& st) {
    return EntryStat{std::string(name), static_cast<uint32_t>(st.st_mode),
                     static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint64_t>(st.st_size)};
}

// Owns an open directory stream.
class DirStream {
  public:
    explicit DirStream(const std::string& path) : dir_(opendir(path.c_str())) {}
    ~DirStream() {
        if (dir_) closedir(dir_);
    }
    DirStream(const DirStream&) = delete;
    DirStream& operator=(const DirStream&) = delete;
    DIR* get() const { return dir_; }

  private:
    DIR* dir_;
};

void make_folder_chain(const std::string& path) {
    if (const Status s = make_folders_durably(path); s != ok) throw Exception(s, STOWBOX_MODULE, __LINE__);
}

}  // namespace

EntryStat stat_entry(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) STOWBOX_THROW_MSG(failed, errno, "cannot examine " + path);
    return entry_of(path, st);
}

int list_folder_checked(const std::string& folder, std::vector<EntryStat>& out,
                        std::vector<ListingProblem>& problems) {
    DirStream dir(folder);
    if (dir.get() == nullptr) return errno;
    const int dir_fd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno != ENOENT) problems.push_back({std::string(name), errno});
            continue;  // ENOENT: vanished since it was listed
        }
        out.push_back(entry_of(name, st));
    }
    return 0;
}

void list_folder(const std::string& folder, std::vector<EntryStat>& out,
                 const std::string& pattern) {
    DirStream dir(folder);
    if (dir.get() == nullptr) return;
    const int dir_fd = dirfd(dir.get());
    while (const dirent* entry = readdir(dir.get())) {
        const std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        if (fnmatch(pattern.c_str(), entry->d_name, 0) != 0) continue;
        struct stat st {};
        if (fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;  // vanished
        out.push_back(entry_of(name, st));
    }
}

namespace vos {

std::string app_data_folder_native() {
    std::string folder;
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
    if (stat(folder.c_str(), &st) != 0) make_folder_chain(folder);
    return folder;
}

std::string standard_repository_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/Stowbox/repository";
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::string(home) + "/.local/share/Stowbox/repository";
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

int open_for_reading(const std::string& path, bool follow) {
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW);
    return ::open(path.c_str(), flags);
}

const char* special_kind(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "special file";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    if (S_ISSOCK(st.st_mode)) return "socket";
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "device";
    return "special file";
}

std::string parent_folder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace vos
}  // namespace backup
