/*
 * Derives a backup's id from five of its fields only: the fields mask, compress flag and stored id
 * are not hashed, so changing compress keeps the id.
 */
#include "src/content/backup_info.h"

#include "src/crypto/sha.h"

namespace backup {

Id backup_id(const BackupInfo& info) {
    Sha256 sha;
    sha.update(info.device);
    sha.update("*");
    sha.update(info.path);
    sha.update("*");
    sha.update(info.time);
    sha.update("*");
    sha.update(node_line(info.root));
    sha.update("*");
    sha.update(info.log);
    return sha.finish();
}

}  // namespace backup
