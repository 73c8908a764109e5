// clean and compress: one pass of the repository's upkeep, now.
#include <cstdio>
#include <iterator>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/mail_setup.h"
#include "cli/progress_line.h"
#include "cli/task_runner.h"
#include "rtl/json.h"
#include "src/base/status.h"
#include "src/base/translate.h"
#include "src/config/global_settings.h"
#include "src/config/shared_policy.h"
#include "src/repository/local_repo.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"

namespace cli {
namespace {

// Space given back is a folder's own measure; other kinds report none.
uint64_t freed_bytes() {
    // An empty default folder means the default repository is some other kind, so 0 is reported.
    // Otherwise the folder is opened a second time, writable, just to read its counter.
    if (backup::default_folder().empty()) return 0;
    return backup::open_local_repository("", false)->freed_bytes();
}

// stoul skips leading blanks and would wrap "-1" to a huge value, which the 1200 bound rejects.
// The used == size check rejects trailing text such as "12x". stoul's own exceptions fall through
// to the same UsageError. Example: "12" gives 12, while "0" and "1201" are refused.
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

// An empty text makes stoul throw before front() is read. The '-' test is there because "-0"
// parses to 0 and would pass the bound; other negatives wrap past kMaxKeepCount. 0 is accepted.
uint32_t parse_keep_count(const std::string& option, const std::string& text) {
    try {
        size_t used = 0;
        const unsigned long count = std::stoul(text, &used);
        if (used == text.size() && text.front() != '-' && count <= backup::kMaxKeepCount)
            return static_cast<uint32_t>(count);
    } catch (const std::exception&) {
    }
    throw UsageError(option + " takes a whole number from 0 to " +
                     std::to_string(backup::kMaxKeepCount));
}

// --keep-last N and the like, over the stored rules.
void take_keep_options(Args& args, backup::KeepRules& rules) {
    // fields and options pair up by index, so a new option needs an entry at the same place in
    // both. An option that is not given keeps the stored value.
    uint32_t* const fields[] = {&rules.last, &rules.daily, &rules.weekly, &rules.monthly};
    const char* const options[] = {"--keep-last", "--keep-daily", "--keep-weekly",
                                   "--keep-monthly"};
    for (size_t i = 0; i < std::size(options); ++i)
        if (const std::optional<std::string> given = args.take_option(options[i]))
            *fields[i] = parse_keep_count(options[i], *given);
}

void print_keep_rules(const backup::KeepRules& rules) {
    // Prints nothing when no keep rule is set.
    if (!rules.any()) return;
    std::printf(backup::tr("keep rules: last %u, daily %u, weekly %u, monthly %u\n"), rules.last,
                rules.daily, rules.weekly, rules.monthly);
}

void save_clean_policy(backup::GlobalSettings& global, const backup::CleanPolicy& policy) {
    // The months value and the keep rules are written together and saved once; a failed save
    // throws before the confirmation line.
    global.set_expire_months(policy.expire_months);
    backup::store_keep_rules(global, policy.keep);
    if (const backup::Status saved = global.save(); saved != backup::ok)
        throw Failure(describe_failure("saving the clean settings", saved));
    std::printf("%s\n", backup::tr("saved as the clean settings; the service's clean uses them"));
}

void fail_on_result(const char* doing, const backup::Status& result) {
    if (result != backup::ok) throw Failure(describe_failure(doing, result));
}

int print_dry_run(const backup::CleanOutcome& out, uint32_t months) {
    std::printf(backup::tr("would expire %zu backups (older than %u months)\n"), out.expired.size(),
                months);
    for (const backup::BackupInfo& b : out.expired)
        std::printf("    %s  %s  (%s %s)\n", b.time.c_str(), b.path.c_str(), backup::tr("machine"),
                    b.device.c_str());
    if (out.sweep_refused || out.sweep_skipped) {
        std::printf("%s\n", backup::tr("nothing would be removed: some backup records cannot be "
                                       "read or none are listed (run 'stowbox-cli check')"));
        // A refused sweep exits 1, while one skipped over unreadable records exits 0.
        return out.sweep_refused ? 1 : 0;
    }
    std::printf(backup::tr("would remove %llu objects, %s as stored (dry run, nothing changed)\n"),
                static_cast<unsigned long long>(out.removed),
                size_text(out.removable_bytes).c_str());
    return 0;
}

int print_json(const backup::CleanOutcome& out, const backup::CleanPolicy& policy, uint64_t freed,
               bool dry) {
    // The closing "]" of this array is in the format string after its %s. The size() > 1 test puts
    // a comma before every entry except the first.
    std::string expired = "[";
    for (const backup::BackupInfo& b : out.expired)
        expired += (expired.size() > 1 ? ", " : "") + std::string("{\"time\": ") +
                   rtl::json_quote(b.time) + ", \"path\": " + rtl::json_quote(b.path) +
                   ", \"machine\": " + rtl::json_quote(b.device) + "}";
    std::printf(
        "{\"dry_run\": %s, \"months\": %u, \"keep\": {\"last\": %u, \"daily\": %u, "
        "\"weekly\": %u, \"monthly\": %u}, \"expired\": %s], \"reachable_objects\": "
        "%llu, \"removed_objects\": %llu, \"freed_bytes\": %llu, \"removable_bytes\": "
        "%llu, \"sweep_refused\": %s, \"sweep_skipped\": %s, \"swept_all\": %s}\n",
        dry ? "true" : "false", policy.expire_months, policy.keep.last, policy.keep.daily,
        policy.keep.weekly, policy.keep.monthly, expired.c_str(),
        static_cast<unsigned long long>(out.reachable),
        static_cast<unsigned long long>(out.removed), static_cast<unsigned long long>(freed),
        static_cast<unsigned long long>(out.removable_bytes), out.sweep_refused ? "true" : "false",
        out.sweep_skipped ? "true" : "false", out.swept_all ? "true" : "false");
    // The exit status follows only sweep_refused, as in the dry-run text.
    return out.sweep_refused ? 1 : 0;
}

}  // namespace

// Options are taken from the stored clean policy and the arguments before args.finish(). --months
// is parsed after that, and it is applied before saving, so --save stores it. Saving comes before
// the clean, so the saved settings stay even if the clean fails. After a successful task the
// output is JSON, dry-run text or the full report, checked in that order.
int run_clean(Args& args) {
    const std::optional<std::string> months = args.take_option("--months");
    backup::GlobalSettings global;
    backup::CleanPolicy policy = backup::stored_clean_policy(global);
    take_keep_options(args, policy.keep);
    const bool save = args.take_flag("--save");
    const bool json = args.take_flag("--json");
    const bool dry = args.take_flag("--dry-run");
    args.finish();
    if (months) policy.expire_months = parse_months(*months);
    // Checked before the save below, so the combination saves nothing.
    if (save && dry) throw UsageError("--save does not go with --dry-run");
    if (save) save_clean_policy(global, policy);
    backup::RepoCleanTask clean(backup::own_clean_policy(policy));
    const backup::RepoPtr repo = open_default_repository(false);  // held for freed_bytes()
    clean.repo = repo;
    clean.dry_run = dry;
    // The clean task's notes are its reachable count; the line appends them.
    fail_on_result("cleaning", run_to_end(clean, [](const backup::TaskSnapshot&) {
                       return std::string("reachable objects:");
                   }));
    const backup::CleanOutcome& out = clean.outcome;
    // JSON output returns here, before the catalogue and sweep messages of the text report.
    if (json) return print_json(out, policy, freed_bytes(), dry);
    print_keep_rules(policy.keep);
    if (dry) return print_dry_run(out, policy.expire_months);
    std::printf("expired %zu backups (older than %u months)\n", out.expired.size(),
                policy.expire_months);
    for (const backup::BackupInfo& b : out.expired)
        std::printf("    %s  %s  (machine %s)\n", b.time.c_str(), b.path.c_str(), b.device.c_str());
    std::printf("reachable objects: %llu\n", static_cast<unsigned long long>(out.reachable));
    std::printf("removed objects: %llu\n", static_cast<unsigned long long>(out.removed));
    // Read after the task, so it covers what this clean gave back; it is 0 for a repository that
    // is not a folder.
    std::printf("freed %s\n", size_text(freed_bytes()).c_str());
    // A foreign catalogue is checked before a refused sweep, and both exit 1. A skipped or
    // unfinished sweep only prints a note and exits 0.
    if (out.catalogue_foreign) {
        std::printf(
            "nothing was removed: the catalogue backup.db belongs to another repository folder "
            "(copied in from elsewhere?)\n");
        return 1;
    }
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

// Takes no options. After the compression succeeds and its count is printed, the mail mirror is
// synced. A failure there is thrown after that output.
int run_compress(Args& args) {
    args.finish();
    backup::CompressTask compress;
    compress.repo = open_default_repository(false);
    fail_on_result("compressing", run_to_end(compress, [](const backup::TaskSnapshot&) {
                       return std::string("compressing ...");
                   }));
    std::printf("compressed %llu backups\n",
                static_cast<unsigned long long>(compress.compressed_backups));
    if (compress.gave_way)
        std::printf("gave the repository to another process %llu times on the way\n",
                    static_cast<unsigned long long>(compress.gave_way));
    sync_mail_mirror();
    return 0;
}

}  // namespace cli
