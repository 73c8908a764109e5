#include "cli/context.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "cli/args.h"
#include "src/base/status.h"
#include "src/config/identity_file.h"
#include "src/config/repo_settings.h"
#include "src/platform/folder_lock.h"
#include "src/repository/local_repo.h"

namespace cli {

bool stdout_is_terminal() {
    return isatty(STDOUT_FILENO) != 0;
}
bool stderr_is_terminal() {
    return isatty(STDERR_FILENO) != 0;
}

std::string describe_failure(const std::string& doing, int code, int os_code) {
    std::string line = doing + ": " + backup::status_name(code) + " (" + std::to_string(code) + ")";
    if (os_code != 0) {
        char buf[256];
        line += std::string(": ") + strerror_r(os_code, buf, sizeof buf);
    }
    return line;
}

void start_up(const Options& options) {
    if (!options.home.empty()) {
        if (options.home[0] != '/') throw UsageError("--home needs an absolute path");
        setenv("STOWBOX_HOME", options.home.c_str(), 1);
    }
    backup::FolderLockPolicy policy;
    policy.wait = !options.no_wait;
    policy.on_wait = [](const std::string& folder, pid_t holder) {
        std::fprintf(stderr, "stowbox-cli: waiting for %s, in use by process %d ...\n",
                     folder.c_str(), static_cast<int>(holder));
    };
    try {
        backup::set_installation_identity(backup::open_identity());
    } catch (const std::exception& e) {
        throw Failure(e.what());
    }
    backup::RepoSettings settings;
    policy.allow_shared_folder = settings.allow_shared_folder();
    backup::set_folder_lock_policy(std::move(policy));
    backup::set_default_locator(settings.repo_url());
}

std::vector<std::string> damaged_packs(const backup::RepoPtr& repo) {
    const auto* local = dynamic_cast<const backup::LocalRepo*>(repo.get());
    return local ? local->damaged_packs() : std::vector<std::string>{};
}

backup::RepoPtr open_default_repository(bool read_only) {
    if (backup::default_locator().empty())
        throw Failure("no repository yet: create one with 'stowbox-cli init FOLDER'");
    backup::RepoPtr repo =
        guarded("opening the repository " + rtl::to_utf8(backup::default_folder()),
                [&] { return backup::open_repository(L"", read_only); });
    // The rest of the repository stays usable; say what is not.
    for (const std::string& line : damaged_packs(repo))
        std::fprintf(stderr,
                     "stowbox-cli: warning: pack %s; its objects cannot be read ('stowbox-cli "
                     "repair' rebuilds a lost index)\n",
                     line.c_str());
    return repo;
}

backup::RepoEx& as_repo_ex(const backup::RepoPtr& repo) {
    return dynamic_cast<backup::RepoEx&>(*repo);
}

}  // namespace cli
