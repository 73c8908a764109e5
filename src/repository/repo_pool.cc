/*
 * Builds a read-only repository over a shared Members list: the default repository, held under a
 * shared lock, followed by each peer in the peer table that can be opened. PoolStore and
 * PoolCatalogue both walk that list in order, swallow a member's exception and move on to the next
 * member. The catalogue renumbers each member's task ids into dense pool ids and maps them back
 * when a call names a task. Every write is refused with an exception.
 */
#include "src/repository/peer_table.h"
#include "src/repository/repo_pool.h"

#include <map>
#include <mutex>
#include <utility>

#include "src/base/exception.h"
#include "src/config/installation_identity.h"
#include "src/repository/repository.h"

namespace backup {
namespace {

using MembersPtr = std::shared_ptr<RepoPool::Members>;

// Reads only: a pool is never written through.
class PoolStore final : public ObjectReader {
  public:
    explicit PoolStore(MembersPtr members) : members_(std::move(members)) {}

    bool exists(const Id& id) override {
        for (const RepoPtr& m : members_->repos) {
            try {
                // The first member that reports the object answers; one that throws counts as not
                // having it.
                if (m->exists(id)) return true;
            } catch (...) {
            }
        }
        return false;
    }
    void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
        for (const RepoPtr& m : members_->repos) {
            // Each member gets its own copy of the capacity, so the caller's value changes only
            // when a member's read succeeds.
            uint64_t n = capacity;
            try {
                m->read_raw(buffer, n, id);
                capacity = n;
                return;
            } catch (...) {
            }
        }
        STOWBOX_THROW(not_found, 0);  // no member has it: never an unread buffer
    }

  private:
    MembersPtr members_;
};

// Member sources get pool ids of their own: two members may use one id.
class PoolCatalogue final : public BackupCatalogue {
  public:
    explicit PoolCatalogue(MembersPtr members) : members_(std::move(members)) {}

    Status list_devices(DeviceList& devices) override {
        // Every member that does not throw fills the same list; the result is ok unless one
        // returned a failure, in which case the first such status is kept.
        Status first = ok;
        for (const RepoPtr& m : members_->repos) {
            try {
                const Status s = m->list_devices(devices);
                if (first == ok) first = s;
            } catch (...) {
            }
        }
        return first;
    }
    Status list_tasks(const rtl::U8String& device, TaskIdList& tasks) override {
        for (size_t i = 0; i < members_->repos.size(); ++i) {
            TaskIdList own;
            try {
                // A member that fails or throws contributes no tasks, and the call still reports
                // ok.
                if (members_->repos[i]->list_tasks(device, own) != ok) continue;
            } catch (...) {
                continue;
            }
            for (const TaskId task : own) tasks.push_back(pool_id(i, task));
        }
        return ok;
    }
    Status get_task_path(TaskId task, rtl::U8String& path) override {
        const auto [member, own] = member_task(task);
        if (!member) return not_found;
        return member->get_task_path(own, path);
    }
    Status list_backups(TaskId task, std::vector<Id>& backups) override {
        const auto [member, own] = member_task(task);
        if (!member) return not_found;
        return member->list_backups(own, backups);
    }
    Status get_backup(const Id& backup, BackupInfo& info) override {
        // Returns ok from the first member that has the backup, else the last status a member
        // returned, or failed when every member threw or there are none.
        Status last = failed;
        for (const RepoPtr& m : members_->repos) {
            try {
                last = m->get_backup(backup, info);
                if (last == ok) return ok;
            } catch (...) {
            }
        }
        return last;
    }
    Status delete_task(TaskId) override { read_only(); }
    Status add_backup(BackupInfo&) override { read_only(); }
    Status set_compress(const Id&, BackupInfo&) override { read_only(); }
    Status delete_backup(const Id&) override { read_only(); }

  private:
    [[noreturn]] static void read_only() {
        STOWBOX_THROW_MSG(failed, 0, "a repository pool is read-only");
    }

    TaskId pool_id(size_t member, TaskId own) {
        std::lock_guard<std::mutex> lock(mutex_);
        // Pool ids are handed out in order of first sight: member 0's task 5 becomes 0, then
        // member 1's task 5 becomes 1, and asking again for either returns the same id.
        const auto [it, added] = ids_.try_emplace({member, own}, TaskId(tasks_.size()));
        if (added) tasks_.push_back({member, own});
        return it->second;
    }
    std::pair<Repository*, TaskId> member_task(TaskId task) {
        std::lock_guard<std::mutex> lock(mutex_);
        // A negative id or one never handed out maps to no member, which callers turn into
        // not_found.
        if (task < 0 || static_cast<size_t>(task) >= tasks_.size()) return {nullptr, 0};
        const auto [member, own] = tasks_[static_cast<size_t>(task)];
        return {members_->repos[member].get(), own};
    }

    MembersPtr members_;
    std::mutex mutex_;
    std::map<std::pair<size_t, TaskId>, TaskId> ids_;
    std::vector<std::pair<size_t, TaskId>> tasks_;
};

MembersPtr gather_members(bool include_default, bool include_peers) {
    auto members = std::make_shared<RepoPool::Members>();
    if (include_default) {
        try {
            RepoPtr own = open_repository("", false);
            // The shared hold is taken before the repository joins the list; if taking it throws,
            // the default is left out entirely.
            members->default_hold = own->lock_shared();
            members->repos.push_back(std::move(own));
        } catch (...) {
            // no usable default repository: the pool serves the peers alone
        }
    }
    if (!include_peers) return members;
    for (const rtl::U8String& device : peers().peer_list()) {
        try {
            if (RepoPtr peer = open_device_repository(device))
                members->repos.push_back(std::move(peer));
        } catch (...) {
            // an unreachable peer is left out
        }
    }
    return members;
}

RepoIdentity pool_identity() {
    const InstallationIdentity& me = installation_identity();
    return RepoIdentity{"pool://", true, me.key, me.machine};
}

}  // namespace

RepoPool::Members::~Members() {
    // The hold is released while the default repository is still alive, before the list that owns
    // it is cleared.
    if (default_hold.owns_lock()) default_hold.unlock();
    repos.clear();
}

RepoPool::RepoPool(bool include_default, bool include_peers)
    : RepoPool(gather_members(include_default, include_peers), pool_identity()) {}

// The store, the catalogue and the pool share one Members object, so the members and the hold live
// as long as any of the three.
RepoPool::RepoPool(std::shared_ptr<Members> members, const RepoIdentity& identity)
    : Repository(identity, std::make_unique<PoolStore>(members),
                 std::make_unique<PoolCatalogue>(members)),
      members_(std::move(members)) {}

size_t RepoPool::member_count() const {
    return members_->repos.size();
}

}  // namespace backup
