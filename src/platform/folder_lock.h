// An exclusive advisory lock on a repository folder, held for the life of the
// repository object, so that separate processes (the desktop program, the
// service, stowbox-cli) never append to the same packs at once.
#pragma once

#include <sys/types.h>

#include <string>

#include "src/base/exception.h"
#include "src/platform/env.h"
#include "src/platform/folder_lock_policy.h"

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

// The policy of Env::posix(), for the fronts that set it before any open
// (stowbox-cli --no-wait, the desktop program's notices); code below the
// fronts reads the policy of the Env it was given.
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
    // ends the wait with Exception(stopped) within one poll. Whether it
    // waits at all is the Env's folder lock policy.
    FolderLock(Env& env, const std::string& folder, bool read_only);
    // Through Env::posix(), for callers that hold no Env yet.
    FolderLock(const std::string& folder, bool read_only)
        : FolderLock(Env::posix(), folder, read_only) {}
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

    // False for a read-only open that could not have the lock.
    bool held() const { return fd_ >= 0; }
    // For the holder: true while another process waits for the folder.
    bool others_waiting() const;
    // For a process that gave the folder up: does anyone still wait, and
    // does anyone hold it? Neither announces a wait.
    static bool has_waiters(Env& env, const std::string& folder);
    static bool is_free(Env& env, const std::string& folder);
    static bool has_waiters(const std::string& folder) {
        return has_waiters(Env::posix(), folder);
    }
    static bool is_free(const std::string& folder) { return is_free(Env::posix(), folder); }

  private:
    void wait_for_lock(const std::string& folder);
    void release();

    Env& env_;
    int fd_ = -1;
    int waiters_fd_ = -1;  // FOLDER/lock.wait; -1 when it cannot be had
};

}  // namespace backup
