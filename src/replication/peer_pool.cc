#include "src/replication/peer_pool.h"

#include "src/repository/peer_table.h"
#include "src/repository/repository.h"

namespace backup {

PeerPool open_peer_pool() {
    PeerPool pool;
    for (const rtl::U8String& machine : peers().peer_list()) {
        try {
            if (RepoPtr repo = open_device_repository(machine))
                pool.push_back({machine, std::move(repo)});
        } catch (...) {
            // an unreachable peer is left out of this run
        }
    }
    return pool;
}

}  // namespace backup
