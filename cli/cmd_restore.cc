// restore PATH --to TARGET [--version TIME|ID]: a stored version back to disk.
#include <cstdio>
#include <filesystem>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/paths.h"
#include "cli/task_runner.h"
#include "cli/version_lookup.h"
#include "rtl/json.h"
#include "src/browse/browse.h"
#include "src/repository/repository.h"
#include "src/task/recover_task.h"

namespace cli {
namespace {

// Each array starts as "[" and gets a separator only once it holds more than that bracket. The
// closing "]" comes from the format string below, so an empty list becomes "[]".
void print_json(const backup::BackupInfo& chosen, const std::string& destination, int32_t result,
                const backup::RecoverTask& task) {
    std::string list = "[";
    for (const backup::RecoverTask::Damage& d : task.damaged())
        list += (list.size() > 1 ? ", " : "") + std::string("{\"path\": ") +
                rtl::json_quote(d.path) + ", \"kept_as\": " + rtl::json_quote(d.kept_as) + "}";
    std::string unwritten = "[";
    for (const backup::RecoverTask::NotRestored& n : task.not_restored())
        unwritten += (unwritten.size() > 1 ? ", " : "") + std::string("{\"path\": ") +
                     rtl::json_quote(n.path) + ", \"reason\": " +
                     rtl::json_quote(n.why.describe()) + "}";
    // stopped is true only for a stopped status. Any other failure still prints the object, with
    // stopped set to false.
    std::printf(
        "{\"backup\": \"%s\", \"time\": %s, \"to\": %s, \"stopped\": %s, \"damaged\": "
        "%s], \"not_restored\": %s]}\n",
        backup::to_hex(chosen.id).c_str(), rtl::json_quote(chosen.time).c_str(),
        rtl::json_quote(destination).c_str(), result == backup::stopped ? "true" : "false",
        list.c_str(), unwritten.c_str());
}

}  // namespace

int run_restore(Args& args) {
    const std::optional<std::string> target_option = args.take_option("--to");
    const std::optional<std::string> version = args.take_option("--version");
    const std::optional<std::string> machine = args.take_option("--machine");
    const bool json = args.take_flag("--json");
    const std::string path = absolute_path(args.take("PATH"));
    args.finish();
    // The --to check comes after finish, so unknown arguments are reported first.
    if (!target_option) throw UsageError("--to TARGET is required (the folder to restore into)");
    const std::string target = absolute_path(*target_option);

    // Restoring only reads: a repository on a read-only medium serves it.
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    const std::string repo_folder = backup::default_folder();
    // Both directions are refused. For example, with the repository at /mnt/home/repo, restoring
    // PATH /home with --to /mnt would give the destination /mnt/home, which contains the
    // repository.
    if (is_inside(target, repo_folder) || is_inside(repo_folder, target + "/" + base_name(path)))
        throw Failure("refusing to restore into the repository folder " + repo_folder +
                      "; choose a --to folder outside it");

    // --machine, when given, narrows which installation's versions are searched for PATH.
    const auto versions = versions_for(ex, machine, path);
    if (versions.empty()) throw Failure(path + ": no stored version (see 'stowbox-cli versions')");
    // Without --version the latest stored version is taken.
    const std::optional<backup::BackupInfo> chosen =
        chosen_version(versions, version.value_or("latest"), path);

    std::error_code ec;
    // The error_code overload reports failure without throwing, and a target folder that already
    // exists is not an error.
    std::filesystem::create_directories(target, ec);
    if (ec)
        throw Failure("cannot create the folder " + target + ": " + ec.message() +
                      "; check the --to path and its permissions");
    const std::string destination = target + "/" + base_name(path);
    // The task writes the chosen version's root tree to target/base_name(PATH), not into target
    // itself.
    backup::RecoverTask task(destination, chosen->root);
    task.repo = repo;
    const backup::Status result = run_to_end(task);
    // The JSON goes out before the outcome is judged, so it is also printed for partial, stopped
    // and failed restores.
    if (json) print_json(*chosen, destination, result.code(), task);
    // Damaged or unwritten entries make the exit status 1. In text mode, unwritten entries are
    // listed first, and the failure counts them only when there is no damage; otherwise the
    // damaged entries are listed and counted.
    if (!task.damaged().empty() || !task.not_restored().empty()) {
        if (json) return 1;
        for (const backup::RecoverTask::NotRestored& n : task.not_restored())
            std::fprintf(stderr, "not restored: %s: %s\n", n.path.c_str(), n.why.describe().c_str());
        if (task.damaged().empty())
            throw Failure("restored the version of " + std::string(chosen->time.c_str()) + " to " +
                          destination + " except " + std::to_string(task.not_restored().size()) +
                          " entries listed above, which could not be written");
        for (const backup::RecoverTask::Damage& d : task.damaged()) {
            // An empty kept_as means nothing was written for that damaged entry.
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
    // A stop is checked only after damage, so a stopped run with damaged entries reports the
    // damage instead.
    if (result == backup::stopped) {
        std::fputs("stopped; what was restored so far stays in place\n", stderr);
        return 130;  // as a shell reports an interrupt
    }
    if (result != backup::ok) throw Failure(describe_failure("restoring " + path, result));
    // In JSON mode the count of attributes not restored and the text summary are left out.
    if (json) return 0;
    if (task.attrs_not_restored() != 0)
        std::fprintf(stderr, "owners or extended attributes not restored: %llu\n",
                     static_cast<unsigned long long>(task.attrs_not_restored()));
    std::printf("restored the version of %s to %s\n", chosen->time.c_str(), destination.c_str());
    return 0;
}

}  // namespace cli
