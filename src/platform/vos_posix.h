// Entries, listings and the program's folders. Entries and listings are
// examined through the Env they are given. The calls that have an Env
// method (real_path, read_link, sync_directory) are kept here only for the
// callers that hold no Env yet, and go through Env::posix().
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace backup {

class Env;

// What lstat says of one entry: `mode` is st_mode whole (kind and permissions).
struct EntryStat {
    std::string name;
    uint32_t mode = 0;
    int64_t mtime = 0;
    uint64_t size = 0;
};

// The entry at `path`, without following a symbolic link. Throws
// Exception(failed, errno) naming the path.
EntryStat stat_entry(Env& env, const std::string& path);

// Appends the entries of `folder` matching the shell pattern, in the order
// the folder gives them. An unreadable folder adds nothing and raises nothing.
void list_folder(Env& env, const std::string& folder, std::vector<EntryStat>& out,
                 const std::string& pattern);

// An entry of a folder that could not be examined, and why (errno).
struct ListingProblem {
    std::string name;
    int error;
};

// As list_folder with every entry, but says what went wrong: returns the
// errno of opening the folder (0 when it could be listed) and appends every
// entry that could not be examined to `problems`.
int list_folder_checked(Env& env, const std::string& folder, std::vector<EntryStat>& out,
                        std::vector<ListingProblem>& problems);

namespace vos {

// The path with every link resolved; empty (errno set) on failure.
std::string real_path(const std::string& path);

// The target bytes of the link at `path`; returns errno or 0.
int read_link(const std::string& path, std::string& target);

// Opens a regular file for reading without waiting on fifos. `follow` says
// whether a link at `path` itself may be followed. Returns the descriptor, or
// -1 with errno set.
int open_for_reading(Env& env, const std::string& path, bool follow);

// "fifo", "socket", "device", or "special file" for the entry at `path`.
const char* special_kind(Env& env, const std::string& path);

// $STOWBOX_HOME, else $XDG_CONFIG_HOME/Stowbox, else ~/.config/Stowbox; created
// with mode 0700 when missing. Throws Exception(os_error) when it cannot be.
std::string app_data_folder_native();
// Where the diagnostic log and kept dumps go: the application-data folder when
// $STOWBOX_HOME names one, else $XDG_STATE_HOME/Stowbox or
// ~/.local/state/Stowbox (made on first use), else the application-data folder.
std::string log_folder_native();
// Where a new installation keeps its repository: $XDG_DATA_HOME/Stowbox/repository,
// else ~/.local/share/Stowbox/repository; empty when HOME is not set. Nothing is made.
std::string standard_repository_folder();

// Flushes a folder's entries (after a rename into it) to the device; returns errno or 0.
int sync_directory(const std::string& folder);

// The folder part of a path ("." when there is none).
std::string parent_folder(const std::string& path);

}  // namespace vos
}  // namespace backup
