#include "src/task/clean_task.h"

#include <algorithm>
#include <chrono>
#include <ctime>

#include "src/base/exception.h"
#include "src/base/local_time.h"
#include "src/content/tree_walk.h"
#include "src/repository/folder_claim.h"
#include "src/task/clean_keep.h"
#include "src/task/clean_settings.h"

namespace backup {

RepoCleanTask::RepoCleanTask(CleanPolicyPtr policy)
    : TaskEx("<仓库清理>", Interval::every(604800)), policy(std::move(policy)) {}

void RepoCleanTask::load(const XmlNode& node) {
    TaskEx::load(node);
    interval = Interval::every(policy->get().interval);
}

std::string RepoCleanTask::cutoff_text(int64_t now_seconds, uint32_t months) {
    return local_time_of(now_seconds - (int64_t{months} * 744 - 8) * 3600);
}

void RepoCleanTask::run() {
    if (!repo) STOWBOX_THROW_MSG(failed, 0, "no repository to clean");
    while (true) {
        try {
            run_once(*repo);
            break;
        } catch (const Exception& e) {
            if (e.code() != restart) throw;
            notify("等待重新开始", true);
        }
    }
    repo->commit();
}

void RepoCleanTask::run_once(Repository& repo) {
    outcome = {};
    reachable.clear();
    protect_all = false;
    {
        auto exclusive = repo.lock_exclusive();
        repo.activity = 0;
    }
    check_stop();
    auto started = std::chrono::steady_clock::now();
    auto lap = [&started](double& seconds) {
        const auto now = std::chrono::steady_clock::now();
        seconds = std::chrono::duration<double>(now - started).count();
        started = now;
    };
    std::vector<Node> roots = expire(repo);
    lap(outcome.expire_seconds);
    check_stop();
    mark(repo, std::move(roots));
    lap(outcome.mark_seconds);
    outcome.reachable = reachable.size();
    outcome.reachable_bytes = reachable.memory_bytes();
    notify(std::to_string(reachable.size()), true);
    if (protect_all) {
        // Backups we could not read still own objects the mark never saw.
        outcome.sweep_skipped = true;
        return;
    }
    const CatalogueClaim claim = catalogue_claim(repo);
    if (claim == CatalogueClaim::foreign) {
        // Another repository's catalogue: its backups do not name our objects.
        outcome.sweep_refused = outcome.catalogue_foreign = true;
        return;
    }
    if (outcome.kept_backups == 0 && claim != CatalogueClaim::own && holds_objects(repo)) {
        // A catalogue that lists nothing beside packs full of objects, and
        // cannot show it saw them written, is a lost or replaced catalogue
        // far more often than a wish to delete all. One that can lists no
        // backup because they were all stopped or forgotten.
        outcome.sweep_refused = true;
        return;
    }
    sweep(repo);
    lap(outcome.sweep_seconds);
}

std::vector<Node> RepoCleanTask::expire(Repository& repo) {
    auto exclusive = repo.lock_exclusive();
    const std::string cutoff = cutoff_text(std::time(nullptr), policy->get().expire_months);
    std::vector<Node> roots;
    DeviceList devices;
    if (repo.list_devices(devices) != ok) protect_all = true;
    for (const rtl::U8String& device : devices) {
        TaskIdList tasks;
        if (repo.list_tasks(device, tasks) != ok) protect_all = true;
        for (const TaskId task : tasks) expire_task(repo, task, cutoff, roots);
    }
    return roots;
}

void RepoCleanTask::expire_task(Repository& repo, TaskId task, const std::string& cutoff,
                                std::vector<Node>& roots) {
    IdList backups;
    if (repo.list_backups(task, backups) != ok) {
        protect_all = true;  // skipped: its backups' objects stay unknown
        return;
    }
    struct Dated {
        Id id;
        BackupInfo info;
    };
    std::vector<Dated> dated;
    for (const Id& backup : backups) {
        BackupInfo info(kFieldDevice | kFieldPath | kFieldTime);
        if (repo.get_backup(backup, info) != ok) {
            protect_all = true;  // never deleted as expired, and its objects are unknown
            continue;
        }
        dated.push_back({backup, std::move(info)});
    }
    std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) {
        return a.info.time.str() < b.info.time.str();
    });
    // The newest backup of a source never expires: a source left alone for
    // months (a laptop away, a retired folder) keeps its last version. Older
    // ones go past the cutoff unless a keep rule holds them.
    std::vector<std::string> times;
    for (const Dated& d : dated) times.push_back(d.info.time.str());
    const std::vector<bool> held = kept_by_rules(times, policy->get().keep);
    std::vector<bool> gone(dated.size(), false);
    size_t kept = dated.size();
    for (size_t i = 0; i + 1 < dated.size(); ++i) {
        const Dated& d = dated[i];
        if (d.info.time.str() >= cutoff) break;
        if (held[i]) continue;
        if (!dry_run && repo.delete_backup(d.id) != ok) {
            protect_all = true;  // still listed: its objects must stay
            break;
        }
        outcome.expired.push_back(d.info);
        gone[i] = true;
        --kept;
    }
    for (size_t i = 0; i < dated.size(); ++i) {
        if (gone[i]) continue;
        BackupInfo info(kFieldRoot);
        if (repo.get_backup(dated[i].id, info) != ok) {
            protect_all = true;
            continue;
        }
        roots.push_back(std::move(info.root));
        ++outcome.kept_backups;
    }
    if (!dry_run && kept == 0 && backups.size() == dated.size())
        STOWBOX_RAISE_FAILED(
            repo.delete_task(task),
            "cannot delete the emptied task " + std::to_string(task) + " in " + repo.locator());
}

// A listing that does not read ends the clean: what it names stays unknown.
void RepoCleanTask::mark(Repository& repo, std::vector<Node> roots) {
    WalkPolicy policy;
    policy.seen = &reachable;
    for (const Node& root : roots) {
        const TreeWalk walked = walk_tree(repo, root, policy, [&](const Node& node) {
            check_stop();
            repo.walk_blocks(node.id, kUnknownSize,
                             [this](const Id& id, uint64_t) { reachable.insert(id); });
            notify(std::to_string(reachable.size()), false);
            return true;
        });
        if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
    }
}

bool RepoCleanTask::holds_objects(Repository& repo) {
    IdList objects;
    STOWBOX_RAISE_FAILED(repo.list_objects(objects),
                         "cannot list the objects of " + repo.locator());
    return !objects.empty();
}

void RepoCleanTask::sweep(Repository& repo) {
    IdList objects;
    STOWBOX_RAISE_FAILED(repo.list_objects(objects),
                         "cannot list the objects of " + repo.locator());
    for (const Id& id : objects) {
        check_stop();
        auto exclusive = repo.lock_exclusive();
        if (repo.activity != 0) return;  // someone else works on the repository: next run
        if (reachable.contains(id)) continue;
        if (dry_run) {
            ++outcome.removed;
            outcome.removable_bytes += repo.object_size(id).second;
        } else if (repo.remove(id) == ok) {
            ++outcome.removed;
        }
    }
    outcome.swept_all = true;
}

}  // namespace backup
