/*
 * Hosts the agent in the GUI process and turns task events from worker and scheduler threads into
 * TaskFeed signals, delivered on the feed's thread. Each followed task gets a Follower, keyed by
 * the task's address, and a fresh id, which is what the signals carry. host_agent must run before
 * start_tasks and the task accessors, since they use the agent it creates.
 */
#include "app/core_bridge.h"

#include <QMetaObject>

#include "app/core_text.h"
#include "src/task/backup_task.h"
#include "src/task/task_events.h"

namespace app {

// Turns one task's events into queued signals: the worker and scheduler
// threads never wait for the GUI, and the GUI only sees copies.
class CoreBridge::Follower : public backup::TaskListener {
  public:
    Follower(TaskFeed& feed, quint64 id) : feed_(&feed), id_(id) {}

    // Values are copied into the lambda on the calling thread, so the queued call reads nothing
    // from the task or the snapshot.
    void on_progress(backup::Task&, const backup::TaskSnapshot& snapshot) override {
        const QString text = app::qt_text(snapshot.text);
        TaskFeed* feed = feed_;
        const quint64 id = id_;
        const quint64 done = snapshot.done_bytes, total = snapshot.total_bytes;
        QMetaObject::invokeMethod(
            feed,
            [feed, id, text, done, total] {
                // Both signals go out in one queued call, so a text and its byte counts arrive
                // together.
                emit feed->progress(id, text);
                emit feed->bytes(id, done, total);
            },
            Qt::QueuedConnection);
    }

    void on_state(backup::Task& task, const backup::TaskSnapshot& snapshot) override {
        TaskStatus status;
        status.state = snapshot.state;
        status.interval_kind = task.interval.kind;
        status.interval_seconds = task.interval.seconds;
        status.last_time = snapshot.last_time;
        status.next_time = snapshot.next_time;
        status.name = app::qt_text(snapshot.name);
        status.result = snapshot.result;
        status.failure = QString::fromStdString(snapshot.failure);
        // Idle or scheduled, no worker runs: the outcome is settled.
        if (auto* backup_task = dynamic_cast<backup::BackupTask*>(&task);
            backup_task &&
            (snapshot.state == backup::Task::Idle || snapshot.state == backup::Task::Scheduled))
            status.last_backup = app::qt_text(backup_task->outcome().record.time);
        TaskFeed* feed = feed_;
        const quint64 id = id_;
        QMetaObject::invokeMethod(
            feed, [feed, id, status] { emit feed->state_changed(id, status); },
            Qt::QueuedConnection);
    }

    quint64 id() const { return id_; }
    backup::TaskEvents::Subscription subscription;

  private:
    TaskFeed* feed_;
    quint64 id_;
};

CoreBridge::CoreBridge() {
    qRegisterMetaType<app::TaskStatus>("app::TaskStatus");
}

CoreBridge::~CoreBridge() {
    // The poll timer stops first, so that no pickup of file changes reaches the agent while it
    // stops.
    task_file_poll_.stop();
    // agent_ is null when host_agent never ran or failed while creating the agent.
    if (agent_) agent_->stop();
    followers_.clear();  // each drops its subscription first
}

void CoreBridge::host_agent(backup::UpdateOffer* update_offer) {
    TaskFeed* feed = &feed_;
    // Problems come from any thread, the first ones before the window shows.
    const auto on_problem = [feed](const std::string& problem) {
        // Logged at once, then shown through the feed's problem signal on the feed's thread.
        qWarning("%s", problem.c_str());
        const QString text = QString::fromStdString(problem);
        QMetaObject::invokeMethod(
            feed, [feed, text] { emit feed->problem(text); }, Qt::QueuedConnection);
    };
    agent_ = std::make_unique<backup::Agent>(kFront, on_problem, update_offer);
    agent_->on_task_list_change([feed](const backup::Agent::TaskListChange& change) {
        // Unlike the task events, this signal is emitted directly, on whatever thread the agent
        // calls this handler from.
        emit feed->tasks_reloaded(change.added, change.removed);
    });
    // The clean task is followed like a backup task, and its id is kept apart.
    clean_id_ = follow(agent_->clean_task());
}

void CoreBridge::start_tasks() {
    agent_->start();
    QObject::connect(&task_file_poll_, &QTimer::timeout, [this] { take_task_file_changes(); });
    // Task file changes are picked up every 2 seconds by a timer on the bridge's thread.
    task_file_poll_.start(std::chrono::seconds(2));
}

void CoreBridge::take_task_file_changes() {
    agent_->take_task_file_changes();
}

void CoreBridge::stop_all() {
    backup::Task::stop_all();
}

quint64 CoreBridge::follow(backup::Task& task) {
    // Ids come from next_id_, which only ever grows.
    auto follower = std::make_unique<Follower>(feed_, next_id_++);
    follower->subscription = task.subscribe(*follower);
    const quint64 id = follower->id();
    // Following the same task again replaces its earlier follower.
    followers_[&task] = std::move(follower);
    return id;
}

void CoreBridge::unfollow(backup::Task& task) {
    followers_.erase(&task);
}

std::vector<backup::BackupTask*> CoreBridge::backup_tasks() const {
    std::vector<backup::BackupTask*> tasks;
    for (const auto& task : agent_->backup_tasks()) tasks.push_back(task.get());
    return tasks;
}

quint64 CoreBridge::add_backup_task(std::unique_ptr<backup::BackupTask> task) {
    const quint64 id = follow(*task);  // before it starts: no event is missed
    agent_->add_backup_task(std::move(task));
    return id;
}

void CoreBridge::remove_backup_task(backup::BackupTask& task) {
    // The follower is gone before the agent removes the task.
    unfollow(task);
    agent_->remove_backup_task(task);
}

void CoreBridge::save_settings() {
    agent_->save_settings();
}

// Read directly from the task rather than from an event, so result, failure and last backup stay
// at their defaults.
TaskStatus CoreBridge::status_of(const backup::Task& task) {
    TaskStatus status;
    // state is atomic, and load reads one consistent value of it.
    status.state = task.state.load();
    status.interval_kind = task.interval.kind;
    status.interval_seconds = task.interval.seconds;
    status.last_time = task.last_time;
    status.next_time = task.next_time;
    status.name = app::qt_text(task.name);
    return status;
}

}  // namespace app
