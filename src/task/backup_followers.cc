/*
 * Holds the compression task to start and the handler that passes a finished backup on, both under
 * one mutex, so notify never sees a half-made set().
 */
#include "src/task/backup_followers.h"

#include "src/task/task.h"

namespace backup {

void BackupFollowers::set(Task* compress, HandOn hand_to_net_sync) {
    std::lock_guard<std::mutex> lock(mutex_);
    compress_ = compress;
    hand_to_net_sync_ = std::move(hand_to_net_sync);
}

void BackupFollowers::notify(const Id& backup) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (compress_ != nullptr) compress_->start();
    if (hand_to_net_sync_) hand_to_net_sync_(backup);
}

}  // namespace backup
