#include "src/repository/pack_repair.h"

#include <algorithm>

#include "src/base/exception.h"
#include "src/content/backup_walk.h"
#include "src/content/tree_walk.h"
#include "src/repository/local_repo.h"
#include "src/store/id_set.h"

namespace backup {
namespace {

// A list that does not read ends the repair: walking fewer backups would
// call the repository whole. A record that does not read is passed over.
std::vector<Node> backup_roots(LocalRepo& repo) {
    std::vector<Node> roots;
    BackupWalkPolicy policy;
    policy.fields = kFieldRoot;
    const BackupWalk walked = for_each_backup(repo.catalogue(), policy, [&](BackupInfo& info) {
        roots.push_back(info.root);
        return true;
    });
    if (walked.status != ok) throw Exception(walked.status, STOWBOX_MODULE, __LINE__);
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
    IdSet seen;
    WalkPolicy policy;
    policy.seen = &seen;
    policy.unreadable = OnUnreadable::skip;  // held but damaged: what it names stays unknown
    for (const Node& root : backup_roots(repo)) {
        const TreeWalk walked = walk_tree(repo, root, policy, [&](const Node& node) {
            ensure(node.id);
            if (!repo.exists(node.id)) return false;
            try {
                repo.walk_blocks(node.id, kUnknownSize, [&](const Id& block, uint64_t) {
                    if (block != node.id && seen.insert(block)) ensure(block);
                });
                return true;
            } catch (const Exception&) {
                ++out.unreadable;
                return false;
            }
        });
        out.unreadable += walked.unreadable;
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
