// The LAN replication task: keeps every backup of this installation in at
// least 3 and at most 5 peer repositories, and brings back into the own
// repository the own backups that only peers still hold. A finished backup
// is queued and replicated at once; once a day, at 10:00 on a working day,
// a run also reconsiders every own backup.
#pragma once

#include <atomic>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <set>

#include "src/base/block.h"
#include "src/crypto/repo_cipher.h"
#include "src/replication/peer_pool.h"
#include "src/task/task_ex.h"

namespace backup {

class NetSyncTask : public TaskEx {
  public:
    static constexpr size_t kMinCopies = 3;
    static constexpr size_t kMaxCopies = 5;
    static constexpr size_t kDoneThreshold = 3;
    static constexpr uint32_t kFirstInterval = 86400;  // seconds, until the first run ends

    struct Options {
        PeerPoolSource peers = open_peer_pool;
        std::function<std::time_t()> now = [] { return std::time(nullptr); };
        // Opens the own repository at the start of a run.
        std::function<RepoPtr()> own_repository;  // empty: the default repository
        // Peer objects fetched back are opened under this key before they are kept.
        InstallationKey key{};
    };

    // The peers of the peer table, the system clock, the default
    // repository and the installation key (the identity must be set).
    NetSyncTask();
    explicit NetSyncTask(Options options);
    ~NetSyncTask() override;

    // Queues a new backup for the next run; from any thread. One queued
    // while a run is under way (which ignores a request to run now) gets a
    // run of its own once that run ends.
    void queue(const Id& backup);
    std::set<Id> pending() const;

    void open() override;
    void run() override;
    // Releases the repositories and places the next run at the next run time.
    void close() override;

    // What the last run did.
    std::atomic<uint64_t> copies_made{0};
    std::atomic<uint64_t> fetched_back{0};

  private:
    class RerunWhenQueued;

    // Whether backups were queued since the pending pass took the set; clears it.
    bool take_queued_since_taken();
    bool ensure_copies(const Id& backup);
    size_t copy_to_candidates(const Id& backup, const std::vector<const PeerRepo*>& candidates,
                              size_t wanted);
    size_t delete_surplus(const Id& backup, const std::vector<const PeerRepo*>& holders,
                          size_t surplus);
    void process(std::set<Id>& ids);
    void pending_pass();
    void fetch_back_pass();
    bool fetch_back(const Id& backup);
    void full_pass();
    // Copies with `peer` open to stop(), which aborts a blocked transfer.
    Status copy_with(const RepoPtr& peer, const Id& backup, Repository& from, Repository& to);

    Options options_;
    PeerPool pool_;
    mutable std::mutex pending_mutex_;
    std::set<Id> pending_;
    bool queued_since_taken_ = false;  // under pending_mutex_: since the pending pass took the set
    std::unique_ptr<RerunWhenQueued> rerun_;
    TaskEvents::Subscription rerun_subscription_;
};

}  // namespace backup
