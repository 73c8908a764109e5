/*
 * Collects the exclusion options into one ExclusionRules, with `given` set when any of them
 * appeared. All --exclude patterns come first, then the patterns read from each --exclude-file,
 * whatever their order on the command line.
 */
#include "cli/exclusion_options.h"

#include "cli/paths.h"
#include "src/base/exception.h"

namespace cli {

ExclusionOptions take_exclusions(Args& args) {
    ExclusionOptions options;
    while (std::optional<std::string> pattern = args.take_option("--exclude")) {
        // An empty pattern is refused rather than stored.
        if (pattern->empty()) throw UsageError("--exclude needs a pattern");
        options.rules.patterns.push_back(*pattern);
        options.given = true;
    }
    while (std::optional<std::string> file = args.take_option("--exclude-file")) {
        try {
            for (std::string& p : backup::read_exclude_file(absolute_path(*file)))
                options.rules.patterns.push_back(std::move(p));
        } catch (const backup::Exception& e) {
            // The core's message is kept and the option to check is added to it.
            throw Failure(std::string(e.what()) + "; check the --exclude-file path");
        }
        options.given = true;
    }
    if (args.take_flag("--exclude-caches")) {
        options.rules.exclude_caches = true;
        options.given = true;
    }
    return options;
}

}  // namespace cli
