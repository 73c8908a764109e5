// What a finished backup sets going: the compression task (started) and the
// LAN synchronisation task (handed the new backup's id and run). The
// application registers them when it creates its system tasks.
#pragma once

#include <functional>

#include "src/base/block.h"

namespace backup {

class Task;

struct BackupFollowers {
    Task* compress = nullptr;
    std::function<void(const Id& backup)> hand_to_net_sync;
};

void set_backup_followers(BackupFollowers followers);
// Starts the compression task and hands the backup on, when registered.
void notify_backup_followers(const Id& backup);

}  // namespace backup
