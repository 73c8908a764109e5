/*
 * Sorts the peers of a pool by whether their catalogue has a backup, and collects a device's
 * backups across its tasks.
 */
#include "src/replication/holders.h"

namespace backup {

Holders find_holders(const PeerPool& pool, const Id& backup) {
    Holders found;
    for (const PeerRepo& peer : pool) {
        BackupInfo info(kFieldTime);
        try {
            // Any status other than ok makes the peer a candidate, while a thrown exception leaves
            // it out of both lists.
            if (peer.repo->get_backup(backup, info) == ok)
                found.holders.push_back(&peer);
            else
                found.candidates.push_back(&peer);
        } catch (...) {
            // a peer that cannot answer neither holds nor receives it
        }
    }
    return found;
}

Status backups_of_device(Repository& repo, const rtl::U8String& device, IdList& backups) {
    TaskIdList tasks;
    if (const Status s = repo.list_tasks(device, tasks); s != ok) return s;
    // Backups of every task are appended to one list; the first failing task ends the loop, and
    // earlier appends stay in `backups`.
    for (const TaskId task : tasks)
        if (const Status s = repo.list_backups(task, backups); s != ok) return s;
    return ok;
}

}  // namespace backup
