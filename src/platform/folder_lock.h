// An exclusive advisory lock on a repository folder, held for the life of the
// repository object, so that separate processes (the desktop program, the
// service, stowbox-cli) never append to the same packs at once.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>

#include "src/base/exception.h"

namespace backup {

// Raised instead of waiting when waiting is switched off.
class FolderBusy : public Exception {
  public:
    FolderBusy(pid_t holder, const char* file, int line)
        : Exception(failed, EWOULDBLOCK, file, line), holder(holder) {}
    pid_t holder;  // 0 when unknown
};

struct FolderLockPolicy {
    bool wait = true;
    // Told once per wait, with the folder and the holder's pid (0 if unknown).
    std::function<void(const std::string& folder, pid_t holder)> on_wait;
    // Repository folders writable by others or owned by another user are
    // refused unless this is set (a folder shared on purpose).
    bool allow_shared_folder = false;
};

// Process-wide: set once by the front (stowbox-cli --no-wait) before any open.
void set_folder_lock_policy(FolderLockPolicy policy);
FolderLockPolicy folder_lock_policy();

class FolderLock {
  public:
    // Takes the lock on FOLDER/lock, polling every 100 ms while another
    // process holds it. A folder that does not exist raises db_cannot_open
    // (as opening its catalogue would); a read-only medium opened read-only
    // is used without a lock.
    FolderLock(const std::string& folder, bool read_only);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

  private:
    int fd_ = -1;
};

}  // namespace backup
