#include "src/repository/pack_repair.h"

#include <algorithm>

#include "src/base/exception.h"
#include "src/repository/local_repo.h"
#include "src/store/id_set.h"

namespace backup {
namespace {

std::vector<Node> backup_roots(LocalRepo& repo) {
    std::vector<Node> roots;
    DeviceList devices;
    STOWBOX_RAISE_FAILED(repo.list_devices(devices),
                         "cannot list the devices of the catalogue of " + repo.locator());
    for (const rtl::U8String& device : devices)
        repo.for_each_backup(device, [&](BackupInfo& info) {
            roots.push_back(info.root);
            return true;
        });
    return roots;
}

// One walk over every backup: each object no pack holds is adopted from
// the lost envelopes when one is sealed for it; the ids still missing are
// returned, and held listings or block lists that do not read are counted.
std::vector<Id> walk_backups(LocalRepo& repo, std::vector<LocalRepo::LostEnvelope>& envelopes,
                             PackRepair& out) {
    std::vector<Id> missing;
    auto ensure = [&](const Id& id) {
        if (!envelopes.empty() && repo.adopt_lost(envelopes, id)) ++out.recovered;
        if (!repo.exists(id)) missing.push_back(id);
    };
    out.unreadable = 0;
    std::vector<Node> todo = backup_roots(repo);
    IdSet seen;
    while (!todo.empty()) {
        const Node node = std::move(todo.back());
        todo.pop_back();
        if (!seen.insert(node.id)) continue;
        ensure(node.id);
        if (!repo.exists(node.id)) continue;
        try {
            if (node.type == kNodeDir)
                for (Node& child : repo.read_listing(node.id)) todo.push_back(std::move(child));
            repo.walk_blocks(node.id, kUnknownSize, [&](const Id& block, uint64_t) {
                if (block != node.id && seen.insert(block)) ensure(block);
            });
        } catch (const Exception&) {
            ++out.unreadable;  // held but damaged: what it names stays unknown
        }
    }
    return missing;
}

}  // namespace

// The backups are walked even when no index needed rebuilding: what they
// still miss is the answer to whether the repair made the repository whole.
// An entry whose id was damaged where the tag cannot see it is found from
// the missing ids, and the walk goes on below what it brought back.
PackRepair repair_packs(LocalRepo& repo) {
    PackRepair out;
    std::vector<LocalRepo::LostEnvelope> envelopes = repo.scan_lost_packs();
    std::vector<Id> missing = walk_backups(repo, envelopes, out);
    while (!missing.empty()) {
        const size_t renamed = repo.rename_damaged_entries(missing);
        if (renamed == 0) break;
        out.recovered += renamed;
        missing = walk_backups(repo, envelopes, out);
    }
    out.still_missing = missing.size();
    out.unconfirmed = static_cast<uint64_t>(
        std::count_if(envelopes.begin(), envelopes.end(),
                      [](const LocalRepo::LostEnvelope& e) { return !e.taken; }));
    out.rebuilt = repo.finish_lost_packs();
    return out;
}

}  // namespace backup
