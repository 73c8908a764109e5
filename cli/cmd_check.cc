// check: verify every object the backups of the repository reach.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/progress_line.h"
#include "src/content/repo_check.h"

namespace cli {

int run_check(Args& args) {
    backup::RepoCheck::Options options;
    options.headers_only = args.take_flag("--headers-only");
    args.finish();
    const backup::RepoPtr repo = open_default_repository(true);
    backup::RepoEx& ex = as_repo_ex(repo);
    auto shared = ex.lock_shared();
    ProgressLine progress;
    const backup::CheckReport report = guarded("checking the repository", [&] {
        return backup::RepoCheck(ex, options,
                                 [&](const backup::CheckReport& r, const std::string& where) {
                                     progress.show(std::to_string(r.backups) + " backups, " +
                                                   std::to_string(r.objects) + " objects, " +
                                                   size_text(r.bytes) + "  " + where);
                                 })
            .run();
    });
    progress.finish();
    std::printf(
        "%llu backups, %llu objects%s checked\n", static_cast<unsigned long long>(report.backups),
        static_cast<unsigned long long>(report.objects),
        options.headers_only ? " (headers only)" : (", " + size_text(report.bytes)).c_str());
    if (report.catalogue_unreadable) std::printf("the catalogue could not be read\n");
    if (report.unreadable_backups)
        std::printf("%llu catalogue records could not be read\n",
                    static_cast<unsigned long long>(report.unreadable_backups));
    const std::vector<std::string> damaged = damaged_packs(repo);
    for (const std::string& line : damaged) std::printf("damaged pack %s\n", line.c_str());
    for (const backup::CheckProblem& p : report.problems) {
        std::printf("%s object %s\n", p.code == backup::not_found ? "missing" : "damaged",
                    backup::to_hex(p.object).c_str());
        for (const std::string& item : p.breaks) std::printf("    breaks %s\n", item.c_str());
    }
    if (report.sound() && damaged.empty()) {
        std::printf("no problems found\n");
        return 0;
    }
    std::printf("%zu problems found\n",
                report.problems.size() + damaged.size() + (report.catalogue_unreadable ? 1 : 0));
    return 1;
}

}  // namespace cli
