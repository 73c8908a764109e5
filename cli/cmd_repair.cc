// repair [--catalogue]: rebuild the catalogue records of backups whose
// records were lost (a missing backup.db, or one that lists no backup while
// the packs hold objects; --catalogue also adds the roots that no record
// names), then the index of every pack that lost it or whose entries do not
// match its data, from the envelopes its data file still holds and the ids
// the backups name. Exits 1 while anything the backups need stays missing.
#include <cstdio>

#include "cli/commands.h"
#include "cli/context.h"
#include "src/repository/catalogue_rebuild.h"
#include "src/repository/local_repo.h"
#include "src/repository/pack_repair.h"
#include "src/repository/repo_folder.h"
#include "src/repository/repository.h"

namespace cli {
namespace {

// A folder whose packs outlived its catalogue gets a new, empty one: this
// command is the only place besides init that may start a catalogue.
backup::RepoPtr open_for_repair() {
    const std::string folder = backup::default_folder();
    if (backup::default_locator().empty() || backup::has_catalogue(folder) ||
        !backup::has_packs(folder))
        return open_default_repository(false);
    std::printf("the catalogue backup.db is missing: starting a new one\n");
    return guarded("opening the repository " + folder,
                   [&] { return backup::open_repository("", false, backup::FolderUse::create); });
}

bool rebuild_records(backup::LocalRepo& local) {
    const backup::CatalogueRebuild out =
        guarded("rebuilding the catalogue", [&] { return backup::rebuild_catalogue(local); });
    for (const backup::BackupInfo& b : out.added)
        std::printf("rebuilt the record of a backup: %s  %s\n", b.time.c_str(), b.path.c_str());
    std::printf("rebuilt %zu backup records from %llu listings", out.added.size(),
                static_cast<unsigned long long>(out.listings));
    if (out.already_listed)
        std::printf(" (%llu already listed)", static_cast<unsigned long long>(out.already_listed));
    std::printf("\n");
    if (!out.added.empty())
        std::printf(
            "the device, source path and time of these backups were lost: each record's note "
            "says so; restore them by the paths above\n");
    if (out.unreadable)
        std::printf("%llu objects could not be read while looking for listings\n",
                    static_cast<unsigned long long>(out.unreadable));
    return out.unreadable == 0;
}

void print_pack_repair(const backup::PackRepair& out) {
    for (const std::string& pack : out.rebuilt)
        std::printf("rebuilt the index of %s\n", pack.c_str());
    std::printf("recovered objects: %llu\n", static_cast<unsigned long long>(out.recovered));
    if (out.unconfirmed)
        std::printf("left out %llu envelopes that no backup's id confirms\n",
                    static_cast<unsigned long long>(out.unconfirmed));
}

}  // namespace

int run_repair(Args& args) {
    const bool catalogue = args.take_flag("--catalogue");
    args.finish();
    const backup::RepoPtr repo = open_for_repair();
    // The registry hands out the folder's own type; any other kind has no packs to mend.
    const std::shared_ptr<backup::LocalRepo> local = backup::local_repository_of(*repo);
    if (!local) throw Failure(repo->lacks("repair here: only a folder's packs").message());
    auto exclusive = local->lock_exclusive();
    bool sound = true;
    if (catalogue || backup::catalogue_is_empty(*local)) sound = rebuild_records(*local);
    const backup::PackRepair out =
        guarded("repairing the repository", [&] { return backup::repair_packs(*local); });
    print_pack_repair(out);
    const std::vector<std::string> left = local->damaged_packs();
    for (const std::string& line : left) std::printf("still damaged: pack %s\n", line.c_str());
    if (out.still_missing)
        std::printf(
            "%llu objects the backups need were not found ('stowbox-cli check' lists "
            "what they break)\n",
            static_cast<unsigned long long>(out.still_missing));
    if (out.unreadable)
        std::printf("%llu folder listings or block lists could not be read ('stowbox-cli check' "
                    "lists what they break)\n",
                    static_cast<unsigned long long>(out.unreadable));
    const bool whole = left.empty() && out.still_missing == 0 && out.unreadable == 0;
    return sound && whole ? 0 : 1;
}

}  // namespace cli
