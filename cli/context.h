// What every command starts from: the application-data folder, the
// installation identity and the default repository.
#pragma once

#include <string>
#include <vector>

#include "src/repository/repository.h"

namespace cli {

struct Options {
    std::string home;      // --home
    bool no_wait = false;  // --no-wait: fail instead of waiting for a busy repository folder
};

// Applies the options and loads the identity and the default locator.
void start_up(const Options& options);

// The default repository, or a clear failure when none is set up yet.
backup::RepoPtr open_default_repository(bool read_only);
backup::RepoEx& as_repo_ex(const backup::RepoPtr& repo);
// "0.pck: why" for each pack of a folder repository that could not be opened whole.
std::vector<std::string> damaged_packs(const backup::RepoPtr& repo);

// One line naming a core failure: "<doing>: not_found (14): No such file".
std::string describe_failure(const std::string& doing, int code, int os_code);

// Runs `work`, turning core exceptions into a Failure naming `doing`.
template <class Work>
auto guarded(const std::string& doing, Work&& work) -> decltype(work());

bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace cli

#include "cli/context_inl.h"
