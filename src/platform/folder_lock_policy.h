// How a folder lock behaves while another process holds the folder. The
// front chooses it (stowbox-cli --no-wait, the desktop program's notices)
// and the Env it hands down carries it, so a test's Env has its own.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

namespace backup {

struct FolderLockPolicy {
    bool wait = true;
    // Told once per wait, with the folder and the holder's pid (0 if unknown).
    std::function<void(const std::string& folder, pid_t holder)> on_wait;
    // Repository folders writable by others or owned by another user are
    // refused unless this is set (a folder shared on purpose).
    bool allow_shared_folder = false;
    // Told when a read-only open goes on without the lock: the folder cannot
    // be written and holds no lock file that could be opened.
    std::function<void(const std::string& folder)> on_unlocked;
};

}  // namespace backup
