// Verifies a repository: walks every backup of every device, reads every
// object the backups reach, and checks each content against its id (leaves
// directly, index objects through the running hash of their leaves).
// Each missing or damaged object is reported with the backups and paths it
// breaks. Shared contents are checked once.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "src/content/backup_walk.h"
#include "src/content/job_queue.h"
#include "src/content/ordered_digest.h"
#include "src/content/repo.h"
#include "src/store/id_set.h"

namespace backup {

struct CheckProblem {
    Id object;
    Status code;                      // not_found (missing) or failed (damaged)
    std::vector<std::string> breaks;  // "device source time: path" of each affected item
};

struct CheckReport {
    uint64_t backups = 0;
    uint64_t unreadable_backups = 0;    // catalogue rows that could not be read
    bool catalogue_unreadable = false;  // the lists of machines or sources could not be read
    std::vector<std::string> catalogue_damage;  // what the catalogue's own check found
    uint64_t objects = 0;                       // objects read (or whose headers were read)
    uint64_t bytes = 0;                         // content bytes verified
    std::vector<CheckProblem> problems;
    bool sound() const {
        return problems.empty() && unreadable_backups == 0 && !catalogue_unreadable &&
               catalogue_damage.empty();
    }
    // Each unreadable record, damaged object and line of catalogue damage is one.
    uint64_t problem_count() const {
        return problems.size() + unreadable_backups + (catalogue_unreadable ? 1 : 0) +
               catalogue_damage.size();
    }
};

class RepoCheck {
  public:
    struct Options {
        bool headers_only = false;  // read the 48-byte headers of the leaves, not their contents
        unsigned workers = 1;       // the leaves of a content are read and hashed on this many
    };
    using Progress = std::function<void(const CheckReport& so_far, const std::string& current)>;
    // Throwing from `progress` stops the check.
    RepoCheck(Repository& repo, Options options, Progress progress = nullptr)
        : repo_(repo),
          options_(options),
          progress_(std::move(progress)),
          parking_(std::make_shared<ParkingSpace>(2 * options.workers)),
          jobs_(options.workers, JobQueue::Failure::once) {}

    CheckReport run();

  private:
    void check_catalogue();
    // A list or record the catalogue could not give, counted in the report.
    void unreadable(const UnreadableItem& item);
    void check_backup(const BackupInfo& info);
    void check_node(const Node& node, const std::string& where);
    bool check_listing(const Node& dir, const std::string& where, NodeList& children);
    void check_content(const Node& file, const std::string& where);
    void problem(const Id& id, Status code, const std::string& where);
    // What the workers found so far, read under the lock.
    std::optional<Status> known_bad(const Id& id);
    bool known_sound(const Id& id);
    // One leaf of a content: its header against the index, then (unless
    // headers only) its payload into the running hash at its turn.
    bool check_leaf(const Id& block, uint64_t block_size, uint64_t turn, OrderedDigest& running,
                    const std::string& where);
    // A content over one block whose leaves the workers are checking.
    struct LargeContent {
        LargeContent(const Id& id, std::string where, std::shared_ptr<ParkingSpace> space)
            : id(id), where(std::move(where)), running(std::move(space)) {}
        Id id;
        std::string where;
        OrderedDigest running;
        std::atomic<bool> whole{true};
        std::atomic<uint64_t> pending{1};  // its leaves' jobs and the walk's hold
    };
    // Lets go of one hold; the last gives the content's verdict.
    void release(LargeContent& content);

    Repository& repo_;
    Options options_;
    Progress progress_;
    CheckReport report_;
    IdSet sound_;               // contents and listings already verified
    std::map<Id, size_t> bad_;  // object -> index in problems
    std::mutex mutex_;          // the report and the sets, written by the workers
    std::shared_ptr<ParkingSpace> parking_;  // leaves checked before their turn, all contents
    JobQueue jobs_;
    std::string backup_label_;
};

}  // namespace backup
