#include "src/task/backup_followers.h"

#include <mutex>

#include "src/task/task.h"

namespace backup {
namespace {

std::mutex& followers_mutex() {
    static std::mutex m;
    return m;
}

BackupFollowers& followers() {
    static BackupFollowers f;
    return f;
}

}  // namespace

void set_backup_followers(BackupFollowers f) {
    std::lock_guard<std::mutex> lock(followers_mutex());
    followers() = std::move(f);
}

void notify_backup_followers(const Id& backup) {
    std::lock_guard<std::mutex> lock(followers_mutex());
    if (followers().compress != nullptr) followers().compress->start();
    if (followers().hand_to_net_sync) followers().hand_to_net_sync(backup);
}

}  // namespace backup
