// Where the desktop program meets the core: the scheduler thread, the system
// tasks, and the reports of every task the program follows, handed to the
// GUI thread as signals. Everything else of the program talks to the core's
// tasks through here, so that the core can change how it reports without
// the windows noticing.
#pragma once

#include <QObject>
#include <QString>
#include <cstdint>
#include <map>
#include <memory>

#include "app/task_status.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"

namespace app {

// Task reports, always delivered on the GUI thread, named by the id the
// bridge gave the task when it started following it.
class TaskFeed : public QObject {
    Q_OBJECT

  signals:
    void state_changed(quint64 task, app::TaskStatus status);
    void progress(quint64 task, QString text);
};

class CoreBridge {
  public:
    // Starts the scheduler thread and creates the system tasks (nothing runs yet).
    CoreBridge();
    // Stops every task that still runs, then the scheduler.
    ~CoreBridge();
    CoreBridge(const CoreBridge&) = delete;
    CoreBridge& operator=(const CoreBridge&) = delete;

    TaskFeed& feed() { return feed_; }

    // Reports of `task` reach the feed from now on; returns its id.
    quint64 follow(backup::Task& task);
    void unfollow(backup::Task& task);

    // Applies the global clean policy, loads the clean task from the
    // repository settings and starts the clean and compression tasks.
    void start_system_tasks();
    // Every task Idle (behind the wait dialog at exit).
    static void stop_all();

    backup::RepoCleanTask& clean_task() { return *clean_; }
    quint64 clean_task_id() const { return clean_id_; }

    static TaskStatus status_of(const backup::Task& task);

  private:
    class Follower;

    TaskFeed feed_;
    backup::Scheduler scheduler_;
    std::unique_ptr<backup::RepoCleanTask> clean_;
    std::unique_ptr<backup::CompressTask> compress_;
    std::map<backup::Task*, std::unique_ptr<Follower>> followers_;
    quint64 next_id_ = 1;
    quint64 clean_id_ = 0;
};

}  // namespace app
