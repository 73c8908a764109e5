#include "app/core_bridge.h"

#include <QMetaObject>

#include "src/config/global_settings.h"
#include "src/config/repo_settings.h"
#include "src/task/backup_followers.h"
#include "src/task/clean_settings.h"
#include "src/task/task_window.h"

namespace app {

// Turns one task's reports into queued signals: the worker and scheduler
// threads never wait for the GUI, and the GUI only sees copies.
class CoreBridge::Follower : public backup::TaskWindow {
  public:
    Follower(TaskFeed& feed, quint64 id) : feed_(feed), id_(id) {}

    void send(uint32_t, backup::Task&, const rtl::WString& text) override {
        const QString copy = QString::fromStdWString(text);
        TaskFeed* feed = &feed_;
        const quint64 id = id_;
        QMetaObject::invokeMethod(
            feed, [feed, id, copy] { emit feed->progress(id, copy); }, Qt::QueuedConnection);
    }

    void post(uint32_t, backup::Task& task, int32_t state) override {
        TaskStatus status = status_of(task);
        status.state = state;
        TaskFeed* feed = &feed_;
        const quint64 id = id_;
        QMetaObject::invokeMethod(
            feed, [feed, id, status] { emit feed->state_changed(id, status); },
            Qt::QueuedConnection);
    }

    quint64 id() const { return id_; }

  private:
    TaskFeed& feed_;
    quint64 id_;
};

CoreBridge::CoreBridge()
    : clean_(std::make_unique<backup::RepoCleanTask>()),
      compress_(std::make_unique<backup::CompressTask>()) {
    qRegisterMetaType<app::TaskStatus>("app::TaskStatus");
    clean_id_ = follow(*clean_);
    follow(*compress_);
}

CoreBridge::~CoreBridge() {
    stop_all();
    backup::set_backup_followers({});
    for (auto& [task, follower] : followers_) task->notify_window = nullptr;
}

quint64 CoreBridge::follow(backup::Task& task) {
    auto follower = std::make_unique<Follower>(feed_, next_id_++);
    task.notify_window = follower.get();
    const quint64 id = follower->id();
    followers_[&task] = std::move(follower);
    return id;
}

void CoreBridge::unfollow(backup::Task& task) {
    task.notify_window = nullptr;
    followers_.erase(&task);
}

void CoreBridge::start_system_tasks() {
    backup::GlobalSettings global;
    if (!global.loaded()) global.save();
    backup::set_clean_policy({global.expire_months(), global.interval()});
    {
        const backup::RepoSettings repo_settings;
        if (const backup::XmlNode* stored = repo_settings.stored_clean()) clean_->load(*stored);
    }
    clean_->interval = backup::Task::Interval::every(backup::clean_policy().interval);
    backup::set_backup_followers({compress_.get(), nullptr});
    clean_->start();
    compress_->start();
}

void CoreBridge::stop_all() {
    backup::Task::stop_all();
}

TaskStatus CoreBridge::status_of(const backup::Task& task) {
    TaskStatus status;
    status.state = task.state.load();
    status.interval_kind = task.interval.kind;
    status.interval_seconds = task.interval.seconds;
    status.last_time = task.last_time;
    status.next_time = task.next_time;
    status.name = QString::fromStdWString(task.name);
    return status;
}

}  // namespace app
