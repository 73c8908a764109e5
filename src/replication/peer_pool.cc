/*
 * Opens the repository of each peer in the table and reorders the pool by a per-installation hash,
 * so different machines spread their copies differently.
 */
#include "src/replication/peer_pool.h"

#include <algorithm>
#include <string>

#include "src/crypto/sha.h"
#include "src/repository/peer_table.h"
#include "src/repository/repository.h"

namespace backup {

PeerPool open_peer_pool() {
    PeerPool pool;
    for (const rtl::U8String& machine : peers().peer_list()) {
        try {
            // A null result is skipped in the same way as a throw.
            if (RepoPtr repo = open_device_repository(machine))
                pool.push_back({machine, std::move(repo)});
        } catch (...) {
            // an unreachable peer is left out of this run
        }
    }
    return pool;
}

PeerPool in_preference_order(PeerPool pool, const rtl::U8String& own_machine) {
    const auto rank = [&own_machine](const PeerRepo& peer) {
        // The newline separates the two names, so the pairs ("1","23") and ("12","3") hash
        // different strings.
        return sha256(own_machine.str() + '\n' + peer.machine.str());
    };
    std::vector<std::pair<Id, PeerRepo>> ranked;
    for (PeerRepo& peer : pool) ranked.emplace_back(rank(peer), std::move(peer));
    // The order depends only on the two names, so it stays the same from run to run for a given
    // machine.
    std::sort(ranked.begin(), ranked.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    PeerPool ordered;
    for (auto& [key, peer] : ranked) ordered.push_back(std::move(peer));
    return ordered;
}

}  // namespace backup
