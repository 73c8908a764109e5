// The repository as the mount reads it. It is opened for a run of requests
// and let go once they stop for `linger`, or at once between requests when
// another process waits for the folder (a backup, a clean, the desktop
// program), and opened again only after that process got it: a mount that
// stays up for days keeps nobody waiting for longer than one request. Each
// open reads the catalogue and pack indexes afresh, so backups made
// meanwhile are seen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>

#include "src/content/repo.h"

namespace backup {

struct SessionFolder {
    // Opens the repository; may wait for the folder as every reader does.
    std::function<RepoPtr()> open;
    // While it is open: does another process wait for the folder?
    std::function<bool(Repository&)> others_waiting;
    // After giving way: does that process still wait for its turn?
    std::function<bool()> still_waiting;
    // Does another process hold the folder now (a backup running)? None: never.
    std::function<bool()> held_elsewhere;
};

class RepoSession {
  public:
    RepoSession(SessionFolder folder, std::chrono::milliseconds linger);
    ~RepoSession();
    RepoSession(const RepoSession&) = delete;
    RepoSession& operator=(const RepoSession&) = delete;

    // The open repository under its shared lock, for one request.
    class Lease {
      public:
        Lease(RepoSession& session, RepoPtr repo)
            : session_(&session), repo_(std::move(repo)), shared_(repo_->lock_shared()) {}
        Lease(Lease&&) = default;
        Repository& repo() { return *repo_; }

      private:
        // Destroyed in reverse: the shared lock, the repository, then the count.
        struct Ender {
            void operator()(RepoSession* s) const { s->give_back(); }
        };
        std::unique_ptr<RepoSession, Ender> session_;
        RepoPtr repo_;
        Repository::SharedGuard shared_;
    };
    // Opens the repository when it is not; a stop (the thread's interruption
    // check) while it waits throws Exception(stopped).
    Lease lease();
    // How many times it was opened so far.
    uint64_t opens() const;
    // Whether a lease would be had without waiting for another process.
    bool at_hand() const;

  private:
    void give_back();
    void close_when_idle();
    void wait_while_others_wait();

    SessionFolder folder_;
    const std::chrono::milliseconds linger_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    RepoPtr repo_;
    int users_ = 0;
    bool gave_way_ = false;
    bool ending_ = false;
    uint64_t opens_ = 0;
    std::chrono::steady_clock::time_point last_use_;
    std::thread closer_;
};

}  // namespace backup
