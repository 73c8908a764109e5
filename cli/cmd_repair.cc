// repair: rebuild the index of every pack that lost it, from the envelopes
// its data file still holds and the ids the backups name.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "src/repository/local_repo.h"
#include "src/repository/pack_repair.h"

namespace cli {

int run_repair(Args& args) {
    args.finish();
    const backup::RepoPtr repo = open_default_repository(false);
    auto* local = dynamic_cast<backup::LocalRepo*>(repo.get());
    if (local == nullptr) throw Failure("only a repository folder can be repaired here");
    auto exclusive = local->lock_exclusive();
    const backup::PackRepair out =
        guarded("repairing the repository", [&] { return backup::repair_packs(*local); });
    for (const std::string& pack : out.rebuilt)
        std::printf("rebuilt the index of %s\n", pack.c_str());
    std::printf("recovered objects: %llu\n", static_cast<unsigned long long>(out.recovered));
    if (out.unconfirmed)
        std::printf("left out %llu envelopes that no backup's id confirms\n",
                    static_cast<unsigned long long>(out.unconfirmed));
    const std::vector<std::string> left = local->damaged_packs();
    for (const std::string& line : left) std::printf("still damaged: pack %s\n", line.c_str());
    if (out.still_missing)
        std::printf(
            "%llu objects the backups need were not found ('stowbox-cli check' lists "
            "what they break)\n",
            static_cast<unsigned long long>(out.still_missing));
    return left.empty() && out.still_missing == 0 ? 0 : 1;
}

}  // namespace cli
