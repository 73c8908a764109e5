// The peer table as the running agent last saw it, in "lan_peers.txt" of
// the application-data folder, so that one-off commands (peers, replicate)
// know the peers without listening themselves. One line per peer: machine,
// address, last heard (seconds since 1970), separated by single spaces.
#pragma once

#include <string>
#include <vector>

#include "src/base/status.h"
#include "src/repository/peer_table.h"

namespace backup {

// Atomically; os_error naming the file when it could not be written.
Status save_peer_file(const std::vector<PeerEntry>& peers, const std::string& folder = {});
// Lines that do not read as a peer are skipped; no file gives none.
std::vector<PeerEntry> load_peer_file(const std::string& folder = {});

// The peers heard since start, and after them those remembered from the file
// a previous run wrote that were not heard yet, by machine: a restarted
// service does not forget peers for one-off commands before it hears them.
std::vector<PeerEntry> with_remembered(std::vector<PeerEntry> heard,
                                       const std::vector<PeerEntry>& remembered);

}  // namespace backup
