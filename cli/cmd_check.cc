// check: verify every object the backups of the repository reach.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/progress_line.h"
#include "rtl/json.h"
#include "src/content/repo_check.h"
#include "src/content/worker_count.h"

namespace cli {
namespace {

// Each array is built as a string starting with "[", so a length above 1 means an item is already
// in and a comma is needed; the closing brackets are in the format string below.
int print_json(const backup::CheckReport& report, const std::vector<std::string>& damaged) {
    std::string problems = "[";
    for (const backup::CheckProblem& p : report.problems) {
        std::string breaks = "[";
        for (const std::string& item : p.breaks)
            breaks += (breaks.size() > 1 ? ", " : "") + rtl::json_quote(item);
        // A problem whose code is not_found is reported as missing, any other code as damaged,
        // with its breaks items as a nested array.
        problems += (problems.size() > 1 ? ", " : "") + std::string("{\"object\": \"") +
                    backup::to_hex(p.object) + "\", \"problem\": \"" +
                    (p.code == backup::not_found ? "missing" : "damaged") +
                    "\", \"breaks\": " + breaks + "]}";
    }
    std::string packs = "[";
    for (const std::string& d : damaged)
        packs += (packs.size() > 1 ? ", " : "") + rtl::json_quote(d);
    std::string catalogue = "[";
    for (const std::string& line : report.catalogue_damage)
        catalogue += (catalogue.size() > 1 ? ", " : "") + rtl::json_quote(line);
    // The repository counts as sound only when the report is sound and no pack is damaged; the
    // exit status follows, 0 when sound and 1 otherwise.
    const bool sound = report.sound() && damaged.empty();
    std::printf(
        "{\"backups\": %llu, \"objects\": %llu, \"bytes\": %llu, \"catalogue_unreadable\": "
        "%s, \"catalogue_damage\": %s], \"unreadable_backups\": %llu, \"damaged_packs\": %s], "
        "\"problems\": %s], "
        "\"sound\": %s}\n",
        static_cast<unsigned long long>(report.backups),
        static_cast<unsigned long long>(report.objects),
        static_cast<unsigned long long>(report.bytes),
        report.catalogue_unreadable ? "true" : "false", catalogue.c_str(),
        static_cast<unsigned long long>(report.unreadable_backups), packs.c_str(), problems.c_str(),
        sound ? "true" : "false");
    return sound ? 0 : 1;
}

}  // namespace

int run_check(Args& args) {
    backup::RepoCheck::Options options;
    options.headers_only = args.take_flag("--headers-only");
    options.workers = backup::worker_count();
    const bool json = args.take_flag("--json");
    args.finish();
    const backup::RepoPtr repo = open_default_repository(true);
    backup::Repository& ex = *repo;
    auto shared = ex.lock_shared();
    ProgressLine progress;
    // The callback receives the running report and the current place, and rewrites one progress
    // line with the backups, objects and bytes counted so far.
    const backup::CheckReport report = guarded("checking the repository", [&] {
        return backup::RepoCheck(ex, options,
                                 [&](const backup::CheckReport& r, const std::string& where) {
                                     progress.show(std::to_string(r.backups) + " backups, " +
                                                   std::to_string(r.objects) + " objects, " +
                                                   size_text(r.bytes) + "  " + where);
                                 })
            .run();
    });
    // The progress line is finished before any result is printed, so the report does not share its
    // line.
    progress.finish();
    // Damaged packs come from a separate call after the check; they count both in the problem
    // total and in the sound test.
    const std::vector<std::string> damaged = damaged_packs();
    if (json) return print_json(report, damaged);
    // With --headers-only the byte total is replaced by a note.
    std::printf(
        "%llu backups, %llu objects%s checked\n", static_cast<unsigned long long>(report.backups),
        static_cast<unsigned long long>(report.objects),
        options.headers_only ? " (headers only)" : (", " + size_text(report.bytes)).c_str());
    for (const std::string& line : report.catalogue_damage)
        std::printf("damaged catalogue %s\n", line.c_str());
    if (report.catalogue_unreadable) std::printf("the catalogue could not be read\n");
    if (report.unreadable_backups)
        std::printf("%llu catalogue records could not be read\n",
                    static_cast<unsigned long long>(report.unreadable_backups));
    for (const std::string& line : damaged) std::printf("damaged pack %s\n", line.c_str());
    for (const backup::CheckProblem& p : report.problems) {
        std::printf("%s object %s\n", p.code == backup::not_found ? "missing" : "damaged",
                    backup::to_hex(p.object).c_str());
        for (const std::string& item : p.breaks) std::printf("    breaks %s\n", item.c_str());
        // The reason line appears only when the status carries a message.
        if (!p.code.message().empty()) std::printf("    why: %s\n", p.code.message().c_str());
    }
    if (report.sound() && damaged.empty()) {
        std::printf("no problems found\n");
        return 0;
    }
    // The count adds damaged packs to the report's own problem count; any problem found makes the
    // status 1.
    std::printf("%llu problems found\n",
                static_cast<unsigned long long>(report.problem_count() + damaged.size()));
    return 1;
}

}  // namespace cli
