// The commands of stowbox-cli. Each reads its own arguments and returns the
// exit status; failures are thrown as cli::Failure or cli::UsageError.
#pragma once

#include <span>
#include <string>

#include "cli/args.h"

namespace cli {

struct Command {
    const char* name;
    const char* summary;
    const char* usage;  // full help text of the command
    int (*run)(Args& args);
    bool needs_start_up;  // identity and default repository loaded first
};

std::span<const Command> commands();

int run_identity(Args& args);
int run_init(Args& args);
int run_check(Args& args);
int run_backup(Args& args);
int run_restore(Args& args);
int run_versions(Args& args);
int run_ls(Args& args);
int run_find(Args& args);
int run_tasks(Args& args);
int run_service(Args& args);
int run_clean(Args& args);
int run_compress(Args& args);
int run_repair(Args& args);
int run_sync(Args& args);
int run_usb(Args& args);
int run_forget(Args& args);
int run_peers(Args& args);
int run_replicate(Args& args);
int run_mount(Args& args);

// init's work: creates (or opens) the repository in `folder`, an absolute
// path, makes it the default, and says where the key lives.
void init_repository(const std::string& folder);

}  // namespace cli
