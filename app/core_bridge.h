// Where the desktop program meets the core: it hosts the agent (the system
// tasks, the backup tasks of the task file, their start and stop order, one
// agent per application-data folder) and hands the events of every task the
// program follows to the GUI thread as signals. The windows talk to the
// core's tasks through here only.
#pragma once

#include <QObject>
#include <QString>
#include <QTimer>
#include <map>
#include <memory>
#include <vector>

#include "app/task_status.h"
#include "src/agent/agent.h"

namespace app {

// Task events, always delivered on the GUI thread, naming the task by the id
// the bridge gave it when it started following it.
class TaskFeed : public QObject {
    Q_OBJECT

  signals:
    void state_changed(quint64 task, app::TaskStatus status);
    void progress(quint64 task, QString text);
    // The bytes done and the total so far, with every progress event.
    void bytes(quint64 task, quint64 done, quint64 total);
    // What the agent could not do or use (a damaged settings file, a save
    // that failed), in its words.
    void problem(QString text);
    // The task file gained or lost tasks (another program edited it); sent
    // at once, while the removed tasks still exist.
    void tasks_reloaded(std::vector<backup::BackupTask*> added,
                        std::vector<backup::BackupTask*> removed);
};

class CoreBridge {
  public:
    // The name this program gives itself in the agent's lock.
    static constexpr char kFront[] = "stowbox desktop program";

    CoreBridge();
    // Stops every task that still runs.
    ~CoreBridge();
    CoreBridge(const CoreBridge&) = delete;
    CoreBridge& operator=(const CoreBridge&) = delete;

    // Claims the application-data folder and loads the tasks (nothing runs
    // yet). Throws backup::AgentBusy when another front runs an agent there.
    // Needs the identity and the default repository. `update_offer` answers
    // the update check (none: no update check).
    void host_agent(backup::UpdateOffer* update_offer = nullptr);
    bool hosting() const { return agent_ != nullptr; }
    // Starts the system tasks, then the scheduled backup tasks, and looks
    // at the task file every few seconds for others' changes.
    void start_tasks();
    // Every task Idle (behind the wait dialog at exit).
    static void stop_all();

    TaskFeed& feed() { return feed_; }
    // Events of `task` reach the feed from now on; returns its id.
    quint64 follow(backup::Task& task);
    void unfollow(backup::Task& task);

    std::vector<backup::BackupTask*> backup_tasks() const;
    // Follows the task, then hands it to the agent; returns its id.
    quint64 add_backup_task(std::unique_ptr<backup::BackupTask> task);
    // `task` must be Idle.
    void remove_backup_task(backup::BackupTask& task);
    // The task file (merged with others' changes) and the clean task's element.
    void save_settings();
    // Takes others' changes to the task file now (the timer's work).
    void take_task_file_changes();

    backup::RepoCleanTask& clean_task() { return agent_->clean_task(); }
    backup::BackupFollowers& backup_followers() { return agent_->backup_followers(); }
    quint64 clean_task_id() const { return clean_id_; }

    static TaskStatus status_of(const backup::Task& task);

  private:
    class Follower;

    TaskFeed feed_;
    std::unique_ptr<backup::Agent> agent_;
    QTimer task_file_poll_;
    std::map<backup::Task*, std::unique_ptr<Follower>> followers_;
    quint64 next_id_ = 1;
    quint64 clean_id_ = 0;
};

}  // namespace app
