/*
 * Holds the state of one run, set by start_up (the -q/-v level and the --no-lan switch), and opens
 * the default repository for the commands. start_up has to run before the other functions here: it
 * installs the identity, the worker count, the folder-lock policy, the default locator and the
 * extra repository kinds that the opening functions rely on. Each open of the default repository
 * goes through guarded(), so core exceptions surface as a Failure, and then prints a stderr
 * warning for each damaged pack.
 */
#include "cli/context.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <string>

#include "cli/args.h"
#include "cli/paths.h"
#include "src/base/status.h"
#include "src/base/status_text.h"
#include "src/base/translate.h"
#include "src/config/global_settings.h"
#include "src/config/identity_file.h"
#include "src/config/repo_settings.h"
#include "src/content/worker_count.h"
#include "src/lan/lan_switch.h"
#include "src/mail/mail_registration.h"
#include "src/s3/s3_registration.h"
#include "src/net/net_repo.h"
#include "src/platform/folder_lock.h"
#include "src/repository/local_repo.h"

namespace cli {

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}
bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

std::string describe_failure(const std::string& doing, const backup::Status& status) {
    return backup::failure_sentence(doing, status);
}

namespace {
int verbosity_level = 0;  // -q: -1, -v: 1
bool lan_switched_off = false;  // --no-lan
}  // namespace

int verbosity() {
    return verbosity_level;
}

bool lan_allowed() {
    return !lan_switched_off && backup::lan_enabled();
}

void start_up(const Options& options) {
    verbosity_level = options.verbosity;
    lan_switched_off = options.no_lan;
    // Set before any of the reads below, and made absolute so a relative --home keeps its meaning.
    if (!options.home.empty()) setenv("STOWBOX_HOME", absolute_path(options.home).c_str(), 1);
    backup::FolderLockPolicy policy;
    policy.wait = !options.no_wait;
    policy.on_wait = [](const std::string& folder, pid_t holder) {
        std::fprintf(stderr, backup::tr("stowbox-cli: waiting for %s, in use by process %d ...\n"),
                     folder.c_str(), static_cast<int>(holder));
    };
    // Once per folder, however often the command opens it.
    policy.on_unlocked = [told = std::make_shared<std::set<std::string>>()](
                             const std::string& folder) {
        // insert().second is false for a folder already reported, so repeated opens print the
        // warning once; the set sits behind a shared_ptr so every copy of this lambda shares it.
        if (!told->insert(folder).second) return;
        std::fprintf(stderr,
                     backup::tr("stowbox-cli: %s cannot be written: reading it without the "
                                "repository lock\n"),
                     folder.c_str());
    };
    // An identity that cannot be opened ends the run with the exception's own message.
    try {
        backup::set_installation_identity(backup::open_identity());
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
    // --threads N wins when nonzero; 0 falls back to the installation's global setting.
    backup::set_worker_count(options.threads != 0 ? options.threads
                                                  : backup::GlobalSettings().threads());
    backup::RepoSettings settings;
    // The policy must be complete before the next line moves it into place, so this field is
    // filled in first.
    policy.allow_shared_folder = settings.allow_shared_folder();
    backup::set_folder_lock_policy(std::move(policy));
    backup::set_default_locator(settings.repo_url());
    backup::register_net_repositories();  // peers' repositories over the LAN protocol
    backup::register_mail_repository();
    backup::register_s3_repository();
}

namespace {

bool default_is_folder() {
    return !backup::default_folder().empty();
}

}  // namespace

std::vector<std::string> damaged_packs() {
    // Another kind of repository has no packs to report; a folder is opened read-only a second
    // time just to list them.
    if (!default_is_folder()) return {};
    return backup::open_local_repository("", true)->damaged_packs();
}

backup::RepoPtr open_default_repository(bool read_only) {
    // An empty locator means either no repository yet or repo settings that could not be read; the
    // second case is reported with its own reason.
    if (backup::default_locator().empty()) {
        // A damaged repo.xml or a key it was not made under is not "none yet".
        if (const backup::Status problem = backup::RepoSettings().locator_problem();
            problem != backup::ok)
            throw Failure(problem.describe());
        throw Failure(backup::tr("no repository yet: create one with 'stowbox-cli init FOLDER'"));
    }
    backup::RepoPtr repo = guarded("opening the repository " + backup::default_folder(),
                                   [&] { return backup::open_repository("", read_only); });
    // The rest of the repository stays usable; say what is not.
    for (const std::string& line : damaged_packs())
        std::fprintf(stderr,
                     backup::tr("stowbox-cli: warning: pack %s; its objects cannot be read "
                                "('stowbox-cli repair' rebuilds a lost index)\n"),
                     line.c_str());
    return repo;
}

// open_default_repository runs first, so a missing repository and the damaged-pack warnings come
// before the kind check; the folder handle returned is opened separately.
std::shared_ptr<backup::LocalRepo> open_default_folder(bool read_only, const std::string& doing) {
    backup::RepoPtr repo = open_default_repository(read_only);
    if (!default_is_folder()) throw Failure("only a repository folder can be " + doing + " here");
    return backup::open_local_repository("", read_only);
}

}  // namespace cli
