// sync --to FOLDER: copy this installation's backups from the default
// repository into another repository folder (and back, with --both-ways),
// only what the other side lacks or holds less compressed. --to
// net://ADDRESS[:PORT] copies into a peer's repository over the LAN.
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/task_runner.h"
#include "src/config/global_settings.h"
#include "src/platform/durable_folder.h"
#include "src/repository/local_repo.h"
#include "src/s3/s3_locator.h"
#include "src/sync/repo_sync_task.h"
#include "src/task/clean_settings.h"

namespace cli {
namespace {

// With create set, the folders are made durably with the modes 0700 and 0777 and then opened as a
// new repository; without it, an existing repository is opened. A repository that does not cast to
// Repository fails as not being a repository folder.
std::shared_ptr<backup::Repository> open_target(const std::string& folder, bool create) {
    if (create) {
        if (const backup::Status s = backup::make_folders_durably(folder, 0700, 0777);
            s != backup::ok)
            throw Failure("cannot create " + folder + ": " + std::strerror(s.os_code()));
    }
    const std::string locator = backup::file_locator(folder);
    return guarded("opening " + folder, [&] {
        auto repo = std::dynamic_pointer_cast<backup::Repository>(backup::open_repository(
            locator, false, create ? backup::FolderUse::create : backup::FolderUse::open));
        if (!repo) throw Failure(folder + " is not a repository folder");
        return repo;
    });
}

// All three kinds of target (folder, peer and bucket) end here, so each copy uses the same clean
// policy.
int run_to(backup::RepoSyncTask& task, const std::string& where) {
    // The cutoff by global.xml's months, as the agent's copies have it.
    task.clean_policy =
        backup::own_clean_policy(backup::stored_clean_policy(backup::GlobalSettings()));
    const backup::Status result = run_to_end(task);
    if (result != backup::ok) {
        std::fprintf(stderr, "%s\n", describe_failure("copying to " + where, result).c_str());
        std::fprintf(stderr, "what was copied stays; the next run completes the copy\n");
        // Exit with 130 on a stop and 1 on any other failure. What was copied stays, as the
        // message says.
        return result == backup::stopped ? 130 : 1;
    }
    // copied_backups counts whole backups copied; done_count counts the objects examined,
    // including those the other side already had.
    std::printf("%llu backups copied (%llu objects looked at)\n",
                static_cast<unsigned long long>(task.copied_backups),
                static_cast<unsigned long long>(task.done_count));
    return 0;
}

int sync_with_peer(const std::string& locator, bool both_ways, bool create) {
    // Both checks run before any connection is tried.
    if (create) throw UsageError("--create starts a folder; a peer's repository exists already");
    if (!lan_allowed()) throw Failure("the LAN is switched off for this installation");
    backup::RepoSyncTask task(rtl::U8String(), rtl::U8String(locator), both_ways);
    task.peer_repo = guarded("connecting to " + locator, [&] {
        return std::dynamic_pointer_cast<backup::Repository>(
            backup::open_repository(locator, false));
    });
    return run_to(task, locator);
}

// --to s3:...: the bucket's repository (made there with --create).
int sync_with_bucket(const std::string& locator, bool both_ways, bool create) {
    // The comparison uses the locator text exactly as given.
    if (locator == backup::default_locator())
        throw Failure("the bucket is the default repository itself");
    // Only the masked form of the locator appears in messages, both when opening and in run_to's
    // failure text.
    const std::string shown = backup::masked_s3_locator(locator);
    backup::RepoSyncTask task(rtl::U8String(), rtl::U8String(locator), both_ways);
    task.peer_repo = guarded("opening " + shown, [&] {
        return backup::open_repository(
            locator, false, create ? backup::FolderUse::create : backup::FolderUse::open);
    });
    return run_to(task, shown);
}

}  // namespace

int run_sync(Args& args) {
    const std::optional<std::string> to = args.take_option("--to");
    const bool both_ways = args.take_flag("--both-ways");
    const bool create = args.take_flag("--create");
    args.finish();
    if (!to || to->empty()) throw UsageError("--to FOLDER is required");
    if (to->rfind("net://", 0) == 0) return sync_with_peer(*to, both_ways, create);
    if (backup::is_s3_locator(*to)) return sync_with_bucket(*to, both_ways, create);
    // The path is converted to a file locator and back, so the folder compared with default_folder
    // is in the form folder_of_locator produces.
    const std::string folder = backup::folder_of_locator(backup::file_locator(absolute_path(*to)));
    if (folder == backup::default_folder())
        throw Failure(folder + " is the default repository itself");
    backup::RepoSyncTask task(rtl::U8String(), rtl::U8String(backup::file_locator(folder)),
                              both_ways);
    task.peer_repo = open_target(folder, create);
    return run_to(task, folder);
}

}  // namespace cli
