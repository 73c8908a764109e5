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
    FolderBusy(const std::string& folder, pid_t holder, const char* file, int line)
        : Exception(Status(failed, EWOULDBLOCK,
                           "the repository folder " + folder + " is in use by process " +
                               std::to_string(holder)),
                    file, line),
          holder(holder) {}
    pid_t holder;  // 0 when unknown
};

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

// Process-wide: set once by the front (stowbox-cli --no-wait) before any open.
void set_folder_lock_policy(FolderLockPolicy policy);
FolderLockPolicy folder_lock_policy();

class FolderLock {
  public:
    // Takes the lock on FOLDER/lock, polling every 100 ms while another
    // process holds it. A folder that does not exist raises db_cannot_open
    // (as opening its catalogue would); a read-only medium opened read-only
    // takes the lock through a lock file it can only read, or goes on
    // without one when there is none. While it waits it says so through
    // FOLDER/lock.wait, and an interruption of this thread (a stop request)
    // ends the wait with Exception(stopped) within one poll.
    FolderLock(const std::string& folder, bool read_only);
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False for a read-only open that could not have the lock.
    bool held() const { return fd_ >= 0; }
    // For the holder: true while another process waits for the folder.
    bool others_waiting() const;
    // For a process that gave the folder up: does anyone still wait, and
    // does anyone hold it? Neither announces a wait.
    static bool has_waiters(const std::string& folder);
    static bool is_free(const std::string& folder);

  private:
    void wait_for_lock(const std::string& folder);
    void release();

    int fd_ = -1;
    int waiters_fd_ = -1;  // FOLDER/lock.wait; -1 when it cannot be had
};

}  // namespace backup
