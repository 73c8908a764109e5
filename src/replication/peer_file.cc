/*
 * Writes the peer table to a settings file atomically, reads it back while skipping malformed
 * lines, and merges remembered peers with those heard since start.
 */
#include "src/replication/peer_file.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "src/config/atomic_file.h"
#include "src/config/settings.h"

namespace backup {
namespace {

constexpr char kFile[] = "lan_peers.txt";

// An empty string is refused explicitly, because find_first_not_of on "" returns npos.
bool all_digits(const std::string& text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace

Status save_peer_file(const std::vector<PeerEntry>& peers, const std::string& folder) {
    std::ostringstream out;
    for (const PeerEntry& peer : peers)
        out << peer.machine.str() << ' ' << peer.address.to_string() << ' ' << peer.last_heard
            << '\n';
    // The file is replaced whole and readable only by its owner (mode 0600).
    return write_file_atomically(settings_path(kFile, folder), out.str(), 0600);
}

std::vector<PeerEntry> load_peer_file(const std::string& folder) {
    std::vector<PeerEntry> peers;
    std::ifstream in(settings_path(kFile, folder));
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string machine, address;
        long long heard = 0;
        // The line is skipped when it has fewer than three fields, a non-numeric time, or a
        // machine that is not all digits; extra fields are ignored.
        if (!(fields >> machine >> address >> heard) || !all_digits(machine)) continue;
        boost::system::error_code error;
        const PeerAddress parsed = boost::asio::ip::make_address(address, error);
        // An address that does not parse also skips the line.
        if (error) continue;
        peers.push_back({rtl::U8String(machine), parsed, static_cast<std::time_t>(heard)});
    }
    return peers;
}

std::vector<PeerEntry> with_remembered(std::vector<PeerEntry> heard,
                                       const std::vector<PeerEntry>& remembered) {
    // Peers are matched by machine alone, so a heard entry wins over a remembered one with a
    // different address or time.
    const auto is_heard = [&](const PeerEntry& row) {
        return std::any_of(heard.begin(), heard.end(),
                           [&](const PeerEntry& h) { return h.machine == row.machine; });
    };
    std::vector<PeerEntry> all = heard;
    for (const PeerEntry& row : remembered)
        if (!is_heard(row)) all.push_back(row);
    // Sorts by machine string, so "10" precedes "9"; duplicates within `heard` are kept.
    std::sort(all.begin(), all.end(), [](const PeerEntry& a, const PeerEntry& b) {
        return a.machine.str() < b.machine.str();
    });
    return all;
}

}  // namespace backup
