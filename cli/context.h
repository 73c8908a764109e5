// What every command starts from: the application-data folder, the
// installation identity and the default repository.
#pragma once

#include <string>
#include <type_traits>
#include <vector>

#include "src/repository/local_repo.h"
#include "src/repository/repository.h"
#include "src/task/task.h"

namespace cli {

struct Options {
    std::string home;      // --home
    bool no_wait = false;  // --no-wait: fail instead of waiting for a busy repository folder
    bool no_lan = false;   // --no-lan: no discovery, replication or settings push
    int verbosity = 0;  // -q: -1 (errors and the essentials only), -v: 1 (also what was excluded)
    unsigned threads = 0;  // --threads N; 0: the global setting
};

// Applies the options and loads the identity and the default locator.
void start_up(const Options& options);

// The default repository, or a clear failure when none is set up yet.
backup::RepoPtr open_default_repository(bool read_only);
// "0.pck: why" for each pack of the default repository that could not be
// opened whole (none for a kind without packs). Call it while the
// repository is open.
std::vector<std::string> damaged_packs();
// The default repository as a folder, for what only a folder has (its packs'
// health, the repair); a clear failure when it is another kind.
std::shared_ptr<backup::LocalRepo> open_default_folder(bool read_only, const std::string& doing);

// The -q / -v level of this run: -1, 0 or 1.
int verbosity();
// Neither --no-lan nor the installation's setting keeps this run off the LAN.
bool lan_allowed();

// One sentence naming a core failure: "<doing>: failed: [<what>: ]<why> (<code>)".
std::string describe_failure(const std::string& doing, const backup::Status& status);

// What guarded() gives back: work's result, nothing for a Status (a failed
// one is raised as a Failure like an exception).
template <class Result>
using Guarded = std::conditional_t<std::is_same_v<Result, backup::Status>, void, Result>;

// Runs `work`, turning core exceptions and a failed Status into a Failure naming `doing`.
template <class Work>
auto guarded(const std::string& doing, Work&& work) -> Guarded<decltype(work())>;

bool stdout_is_terminal();
bool stderr_is_terminal();

}  // namespace cli

#include "cli/context_inl.h"
