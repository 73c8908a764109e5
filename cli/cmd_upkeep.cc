// clean and compress: one pass of the repository's upkeep, now.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/progress_line.h"
#include "cli/task_runner.h"
#include "src/base/status.h"
#include "src/config/global_settings.h"
#include "src/repository/local_repo.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"

namespace cli {
namespace {

std::shared_ptr<backup::RepoEx> default_repo_ex() {
    backup::RepoPtr repo = open_default_repository(false);
    auto ex = std::dynamic_pointer_cast<backup::RepoEx>(repo);
    if (!ex) throw Failure("the default repository cannot be cleaned here");
    return ex;
}

uint64_t freed_bytes(const std::shared_ptr<backup::RepoEx>& repo) {
    const auto* local = dynamic_cast<const backup::LocalRepo*>(repo.get());
    return local ? local->freed_bytes() : 0;
}

uint32_t parse_months(const std::string& text) {
    try {
        size_t used = 0;
        const unsigned long months = std::stoul(text, &used);
        if (used == text.size() && months >= 1 && months <= 1200)
            return static_cast<uint32_t>(months);
    } catch (const std::exception&) {
    }
    throw UsageError("--months takes a whole number of months from 1 to 1200");
}

void fail_on_result(const char* doing, int32_t result) {
    if (result != backup::ok) throw Failure(describe_failure(doing, result, 0));
}

}  // namespace

int run_clean(Args& args) {
    const std::optional<std::string> months = args.take_option("--months");
    args.finish();
    backup::GlobalSettings global;
    backup::CleanPolicy policy{global.expire_months(), global.interval()};
    if (months) policy.expire_months = parse_months(*months);
    backup::set_clean_policy(policy);

    backup::RepoCleanTask clean;
    clean.repo = default_repo_ex();
    // The clean task's notes are its reachable count; the line appends them.
    run_to_end(clean,
               [](const backup::TaskSnapshot&) { return std::string("reachable objects:"); });
    fail_on_result("cleaning", clean.result);
    const backup::CleanOutcome& out = clean.outcome;
    std::printf("expired %zu backups (older than %u months)\n", out.expired.size(),
                policy.expire_months);
    for (const backup::BackupInfo& b : out.expired)
        std::printf("    %s  %s  (machine %s)\n", b.time.c_str(), b.path.c_str(), b.device.c_str());
    std::printf("reachable objects: %llu\n", static_cast<unsigned long long>(out.reachable));
    std::printf("removed objects: %llu\n", static_cast<unsigned long long>(out.removed));
    std::printf("freed %s\n", size_text(freed_bytes(clean.repo)).c_str());
    if (out.sweep_refused) {
        std::printf(
            "nothing was removed: the catalogue lists no backup while the packs hold objects "
            "(a lost or replaced catalogue?)\n");
        return 1;
    }
    if (out.sweep_skipped)
        std::printf(
            "nothing was removed: some backup records could not be read (run 'stowbox-cli "
            "check')\n");
    else if (!out.swept_all)
        std::printf(
            "the sweep gave way to other work on the repository; the next clean finishes it\n");
    return 0;
}

int run_compress(Args& args) {
    args.finish();
    backup::CompressTask compress;
    compress.repo = default_repo_ex();
    run_to_end(compress,
               [](const backup::TaskSnapshot&) { return std::string("compressing ..."); });
    fail_on_result("compressing", compress.result);
    std::printf("compressed %llu backups\n",
                static_cast<unsigned long long>(compress.compressed_backups));
    return 0;
}

}  // namespace cli
