// restore PATH --to TARGET [--version TIME|ID]: a stored version back to disk.
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/task_runner.h"
#include "src/repository/repository.h"
#include "src/browse/browse.h"
#include "src/task/recover_task.h"

namespace cli {

int run_restore(Args& args) {
    const std::optional<std::string> target_option = args.take_option("--to");
    const std::optional<std::string> version = args.take_option("--version");
    const std::string path = absolute_path(args.take("PATH"));
    args.finish();
    if (!target_option) throw UsageError("--to TARGET is required");
    const std::string target = absolute_path(*target_option);

    const backup::RepoPtr repo = open_default_repository(false);
    backup::RepoEx& ex = as_repo_ex(repo);
    const std::string repo_folder = rtl::to_utf8(backup::default_folder());
    if (is_inside(target, repo_folder) || is_inside(repo_folder, target + "/" + base_name(path)))
        throw Failure("refusing to restore into the repository folder " + repo_folder);

    const auto versions = guarded("reading the versions of " + path, [&] {
        auto shared = ex.lock_shared();
        return backup::versions_of(ex, ex.machine(), rtl::U8String(path));
    });
    if (versions.empty()) throw Failure(path + ": no stored version (see 'stowbox-cli versions')");
    const std::optional<backup::BackupInfo> chosen =
        version ? backup::pick_version(versions, *version) : backup::latest_version(versions);
    if (!chosen) throw Failure("no single version of " + path + " matches '" + *version + "'");

    std::error_code ec;
    std::filesystem::create_directories(target, ec);
    if (ec) throw Failure("cannot create " + target + ": " + ec.message());
    const std::string destination = target + "/" + base_name(path);
    backup::RecoverTask task(rtl::from_utf8(destination), chosen->root);
    task.repo = std::dynamic_pointer_cast<backup::RepoEx>(repo);
    const int32_t result = run_to_end(task);
    if (!task.damaged().empty()) {
        for (const backup::RecoverTask::Damage& d : task.damaged()) {
            if (d.kept_as.empty())
                std::fprintf(stderr, "damaged, not restored: %s\n", d.path.c_str());
            else
                std::fprintf(stderr, "damaged, kept as %s: %s\n", d.kept_as.c_str(),
                             d.path.c_str());
        }
        throw Failure("restored the version of " + std::string(chosen->time.c_str()) + " to " +
                      destination + " except " + std::to_string(task.damaged().size()) +
                      " damaged entries listed above (run 'stowbox-cli check')");
    }
    if (result == backup::stopped) {
        std::fputs("stopped; what was restored so far stays in place\n", stderr);
        return 130;  // as a shell reports an interrupt
    }
    if (result != backup::ok) throw Failure(describe_failure("restoring " + path, result, 0));
    std::printf("restored the version of %s to %s\n", chosen->time.c_str(), destination.c_str());
    return 0;
}

}  // namespace cli
