/*
 * Copies one backup, whatever the destination already holds. It reads the source's full record and
 * copies its tree, counting one node done per node plus each object's bytes. It then commits, adds
 * the record, and sets the record's compress flag when that flag is nonzero.
 */
#include "src/sync/copy_backup.h"

#include "src/sync/backup_selection.h"
#include "src/sync/tree_copy.h"

namespace backup {

Status copy_backup(TaskEx& task, const Id& backup, Repository& source, Repository& destination) {
    BackupInfo info(kFieldAll);
    if (const Status s = source.get_backup(backup, info); s != ok) return s;
    info.id = backup;
    const Status walked = copy_tree(
        task, info.root, source, destination,
        [&](const Node&) {
            task.add_done(1, 0);
            return ok;
        },
        [&](uint64_t size) { task.add_done(0, size); });
    if (walked != ok) return walked;
    // Objects are made durable before the record that names them is added.
    destination.commit();
    BackupInfo full = info;
    full.fields = kFieldAll;
    if (const Status s = destination.add_backup(full); s != ok) return s;
    if (info.compress == 0) return ok;
    BackupInfo compress(kFieldCompress);  // a new record starts uncompressed
    compress.compress = info.compress;
    return destination.set_compress(info.id, compress);
}

}  // namespace backup
