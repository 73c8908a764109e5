// peers and replicate: the installations of the organisation as the running
// service last heard them, how many of them hold each own backup, and a
// replication run now. Both read the peer table the service writes
// (lan_peers.txt); they reach the peers' repositories over the LAN protocol.
#include <cstdio>
#include <ctime>
#include <string>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/task_runner.h"
#include "rtl/json.h"
#include "src/base/local_time.h"
#include "src/replication/holders.h"
#include "src/replication/net_sync_task.h"
#include "src/replication/peer_file.h"
#include "src/repository/peer_table.h"

namespace cli {
namespace {

// The service's table in this process's, so that peers can be reached.
std::vector<backup::PeerEntry> load_peers() {
    // The rows are returned as read, so callers can print them, while each one is also restored
    // into the process-wide peers() registry as a side effect.
    std::vector<backup::PeerEntry> rows = backup::load_peer_file();
    for (const backup::PeerEntry& row : rows) backup::peers().restore(row);
    return rows;
}

// A zero time means the service has no record of hearing the peer, shown as "never". Any other
// time is printed in local time with %F %T (for example "2024-05-01 13:07:42": 19 characters plus
// the terminator), which fits the 32-byte buffer.
std::string heard_text(std::time_t heard) {
    if (heard == 0) return "never";
    std::tm tm{};
    localtime_r(&heard, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%F %T", &tm);
    return text;
}

// One own backup: its full record, its id, and how many peers hold it. holders starts at 0 and is
// filled in only after the own repository has been released.
struct OwnBackup {
    backup::BackupInfo info;
    backup::Id id;
    size_t holders;
};

std::vector<OwnBackup> own_backups_and_holders() {
    std::vector<OwnBackup> out;
    {
        // Let go of the own repository before asking the peers: a peer that
        // runs this at the same moment asks our service, which needs it.
        const backup::RepoPtr own = open_default_repository(true);
        backup::IdList ids;
        // Any status other than ok is thrown inside guarded with the step's name, so a failed
        // listing ends the command instead of giving a partial list.
        guarded("listing the backups", [&] {
            if (const backup::Status s = own->list_own_backups(ids); s != backup::ok)
                throw backup::Exception(s, "cli", __LINE__);
            return 0;
        });
        for (const backup::Id& id : ids) {
            backup::BackupInfo info(backup::kFieldAll);
            // A backup whose record cannot be read is skipped silently, so out may be shorter than
            // ids.
            if (own->get_backup(id, info) != backup::ok) continue;
            out.push_back({info, id, 0});
        }
    }
    // The pool is opened only after the block above has closed the own repository, which is the
    // order the comment in that block asks for.
    const backup::PeerPool pool = backup::open_peer_pool();
    // The count is the number of holders find_holders reports for the id: two peers holding a copy
    // give 2, and none gives 0.
    for (OwnBackup& backup : out) backup.holders = backup::find_holders(pool, backup.id).holders.size();
    return out;
}

// The JSON is built by hand. A ", " separator goes before every element except the first, which is
// detected by the accumulated string still being empty. Strings pass through json_quote, and
// held_by_peers is written as a bare number.
void print_json(const std::vector<backup::PeerEntry>& rows, const std::vector<OwnBackup>& own) {
    std::string peers, backups;
    for (const backup::PeerEntry& row : rows)
        peers += std::string(peers.empty() ? "" : ", ") +
                 "{\"machine\": " + rtl::json_quote(row.machine) +
                 ", \"address\": " + rtl::json_quote(row.address.to_string()) +
                 ", \"last_heard\": " + rtl::json_quote(heard_text(row.last_heard)) + "}";
    for (const OwnBackup& b : own)
        backups += std::string(backups.empty() ? "" : ", ") +
                   "{\"id\": " + rtl::json_quote(backup::to_hex(b.id)) +
                   ", \"path\": " + rtl::json_quote(b.info.path) +
                   ", \"time\": " + rtl::json_quote(b.info.time) +
                   ", \"held_by_peers\": " + std::to_string(b.holders) + "}";
    // Both arrays are always present, even when empty: with no peers and no backups the output is
    // {"peers": [], "backups": []}.
    std::printf("{\"peers\": [%s], \"backups\": [%s]}\n", peers.c_str(), backups.c_str());
}

// The peer header appears only when there are rows. The backup table is printed either way, so a
// machine with no peers still lists its backups with 0 in the PEERS column.
void print_text(const std::vector<backup::PeerEntry>& rows, const std::vector<OwnBackup>& own) {
    if (rows.empty())
        std::printf("no peers heard yet (is 'stowbox-cli run' running?)\n");
    else
        std::printf("%-12s %-40s %s\n", "MACHINE", "ADDRESS", "LAST HEARD");
    for (const backup::PeerEntry& row : rows)
        std::printf("%-12s %-40s %s\n", row.machine.c_str(), row.address.to_string().c_str(),
                    heard_text(row.last_heard).c_str());
    // The leading newline puts a blank line between the peer table and the backup table.
    std::printf("\n%-19s %-8s %s\n", "TIME", "PEERS", "PATH");
    for (const OwnBackup& b : own)
        std::printf("%-19s %-8zu %s\n", b.info.time.c_str(), b.holders, b.info.path.c_str());
}

}  // namespace

int run_peers(Args& args) {
    const bool json = args.take_flag("--json");
    args.finish();
    // The peers are loaded before own_backups_and_holders opens the peer pool, so the registry it
    // relies on is already filled.
    const std::vector<backup::PeerEntry> rows = load_peers();
    const std::vector<OwnBackup> own = own_backups_and_holders();
    if (json)
        print_json(rows, own);
    else
        print_text(rows, own);
    return 0;
}

int run_replicate(Args& args) {
    args.finish();
    // This is refused before any peer is loaded or any repository is opened.
    if (!lan_allowed()) throw Failure("the LAN is switched off for this installation");
    load_peers();
    backup::NetSyncTask task;
    // The repository is opened writable here, unlike in peers, because the task counts backups
    // fetched back from peers.
    const backup::RepoPtr own = open_default_repository(false);
    task.repo = own;
    backup::IdList ids;
    guarded("listing the backups", [&] {
        if (const backup::Status s = own->list_own_backups(ids); s != backup::ok)
            throw backup::Exception(s, "cli", __LINE__);
        return 0;
    });
    for (const backup::Id& id : ids) task.queue(id);  // every own backup, whatever the hour
    // The progress line reports only the snapshot's done_count, for example "replicating: 340
    // objects looked at".
    const backup::Status result = run_to_end(task, [](const backup::TaskSnapshot& s) {
        return "replicating: " + std::to_string(s.done_count) + " objects looked at";
    });
    if (result != backup::ok) {
        std::fprintf(stderr, "%s\n", describe_failure("replicating", result).c_str());
        // A stop exits with 130, as a shell reports an interrupt; any other failure exits with 1.
        // No summary is printed in either case.
        return result == backup::stopped ? 130 : 1;
    }
    // Backups still pending after a successful run are those held by fewer than kDoneThreshold
    // peers; the summary reports them against the total that was queued.
    const size_t short_of_copies = task.pending().size();
    std::printf(
        "%llu copies made, %llu backups fetched back, %zu of %zu backups on fewer than %zu "
        "peers\n",
        static_cast<unsigned long long>(task.copies_made.load()),
        static_cast<unsigned long long>(task.fetched_back.load()), short_of_copies, ids.size(),
        backup::NetSyncTask::kDoneThreshold);
    return 0;
}

}  // namespace cli
