#include "src/mount/repo_session.h"

#include "src/base/exception.h"
#include "src/platform/interruption.h"

namespace backup {
namespace {

// How often an idle open repository asks whether someone waits for it, and
// how often a session that gave way asks whether its turn came: the folder
// lock's own poll.
constexpr std::chrono::milliseconds kPoll(100);

}  // namespace

RepoSession::RepoSession(SessionFolder folder, std::chrono::milliseconds linger)
    : folder_(std::move(folder)), linger_(linger), closer_([this] { close_when_idle(); }) {}

RepoSession::~RepoSession() {
    {
        std::lock_guard lock(mutex_);
        ending_ = true;
    }
    changed_.notify_all();
    closer_.join();
}

RepoSession::Lease RepoSession::lease() {
    std::unique_lock lock(mutex_);
    if (repo_ && users_ == 0 && folder_.others_waiting(*repo_)) {
        repo_.reset();
        gave_way_ = true;
    }
    if (!repo_) {
        if (gave_way_) wait_while_others_wait();
        gave_way_ = false;
        repo_ = folder_.open();
        ++opens_;
    }
    ++users_;
    return Lease(*this, repo_);
}

uint64_t RepoSession::opens() const {
    std::lock_guard lock(mutex_);
    return opens_;
}

bool RepoSession::at_hand() const {
    {
        std::lock_guard lock(mutex_);
        if (repo_) return true;
    }
    return !folder_.held_elsewhere || !folder_.held_elsewhere();
}

void RepoSession::give_back() {
    {
        std::lock_guard lock(mutex_);
        --users_;
        last_use_ = std::chrono::steady_clock::now();
    }
    changed_.notify_all();
}

// Holding the session's lock: whoever comes next would wait for the folder anyway.
void RepoSession::wait_while_others_wait() {
    while (folder_.still_waiting()) {
        if (interruption_requested()) STOWBOX_THROW(stopped, 0);
        std::this_thread::sleep_for(kPoll);
    }
}

void RepoSession::close_when_idle() {
    std::unique_lock lock(mutex_);
    while (!ending_) {
        if (!repo_ || users_ != 0) {
            changed_.wait(lock);
            continue;
        }
        const auto idle = std::chrono::steady_clock::now() - last_use_;
        if (idle >= linger_) {
            repo_.reset();
            continue;
        }
        if (folder_.others_waiting(*repo_)) {
            repo_.reset();
            gave_way_ = true;
            continue;
        }
        changed_.wait_for(lock,
                          std::min<std::chrono::steady_clock::duration>(kPoll, linger_ - idle));
    }
    repo_.reset();
}

}  // namespace backup
