// The agent: what keeps backups going while a front runs. It points the
// reports at the configured report server and owns the system tasks (clean,
// compress, the mail mirror's sync when repo.xml names a mailbox, and the
// update check when an update server is configured), the backup tasks of the
// task file, the followers of a finished backup, the settings saves and the
// order in which all of it starts and stops. `stowbox-cli run` and the
// desktop program are fronts over it; one agent runs per application-data
// folder.
#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "src/agent/agent_lock.h"
#include "src/agent/stored_task_kinds.h"
#include "src/config/global_settings.h"
#include "src/config/task_settings.h"
#include "src/lan/client_broadcast.h"
#include "src/lan/client_server.h"
#include "src/replication/net_sync_task.h"
#include "src/replication/xml_infect_task.h"
#include "src/sync/repo_sync_task.h"
#include "src/sync/usb_auto_copy.h"
#include "src/task/backup_task.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"
#include "src/task/task_events.h"
#include "src/task/task_kinds.h"
#include "src/update/update_offer.h"
#include "src/update/update_task.h"

namespace backup {
namespace net {
class NetServer;
}

// One listener's subscriptions to every task of the agent.
using Following = std::vector<TaskEvents::Subscription>;

class Agent {
  public:
    // Claims the application-data folder (throws AgentBusy when another
    // agent holds it), starts the scheduler thread and loads the tasks; runs
    // nothing yet. The installation identity and the default locator must be
    // set. `front` names the front to a second agent; `on_problem` hears
    // what went wrong without stopping the agent (a settings file that could
    // not be written, a task left out of the task file) and the lines of the
    // copies to the prepared removable volume. `update_offer` is how the
    // front answers a checked newer version; without one, or without an
    // update server in the global settings, there is no update task.
    // Unless the LAN is off (repo.xml, or `none`: the front's --no-lan),
    // the agent serves its repository on the LAN and, with `everything`,
    // also runs discovery, the replication and the settings push;
    // `server_only` keeps a test in the machine's own network namespace
    // from sweeping its subnets. `kinds` builds the tasks of the settings
    // files by their stored kind. The agent's tasks run on `scheduler`,
    // which outlives the agent (a Scheduler::Own shares nothing with another
    // agent's); without one, the agent starts the shared scheduler, which
    // the front's one-off tasks run on too.
    using ProblemSink = std::function<void(const std::string&)>;
    enum class LanUse { everything, server_only, none };
    Agent(const std::string& front, ProblemSink on_problem, UpdateOffer* update_offer = nullptr,
          LanUse lan_use = LanUse::everything, TaskKinds kinds = stored_task_kinds(),
          Scheduler* scheduler = nullptr);
    // Stops whatever still runs.
    ~Agent();
    Agent(const Agent&) = delete;
    Agent& operator=(const Agent&) = delete;

    // Lets `listener` follow every task, system tasks first. Subscribe
    // before start() to hear everything.
    [[nodiscard]] Following follow(TaskListener& listener);

    // Starts the system tasks, then the scheduled backup tasks, then watches
    // for the prepared removable volume.
    void start();
    // Writes the task file and the clean task's element whenever a task
    // settles (Idle or Scheduled), and takes the task file's changes every
    // few seconds, until request_stop(); then stops.
    void serve();
    // From any thread: serve() stops and returns.
    void request_stop();
    // Stops every task, writes the settings one last time, and lets the
    // followers go. Idempotent.
    void stop();

    size_t backup_task_count() const { return backups_.size(); }
    size_t scheduled_task_count() const { return scheduled_; }

    // The backup tasks that the task file gained or lost since the agent
    // last read it (another process edited it). A removed task stays alive,
    // stopping, until the next call into the agent on the saving thread.
    struct TaskListChange {
        std::vector<BackupTask*> added;
        std::vector<BackupTask*> removed;
    };
    using TaskListSink = std::function<void(const TaskListChange&)>;
    // Heard on the thread that saves, whenever the list changes that way.
    void on_task_list_change(TaskListSink sink) { on_task_list_ = std::move(sink); }
    // Takes the task file as it is on disk, when it changed since the agent
    // last read or wrote it: its new tasks are loaded (and started when the
    // agent runs), the tasks it lost are stopped and let go, a task whose
    // settings changed there is replaced (once a run under way ended: till
    // then the file keeps the new settings). serve() calls it every few
    // seconds; a front that does not serve calls it on its saving thread.
    void take_task_file_changes();

    // For a front that lists and edits the backup tasks (the desktop
    // program), on the thread that also saves: the tasks in task file order,
    // one added (started when scheduled and the agent runs), one removed
    // once it is Idle, and the settings written at once.
    const std::vector<std::unique_ptr<BackupTask>>& backup_tasks() const { return backups_; }
    BackupTask& add_backup_task(std::unique_ptr<BackupTask> task);
    void remove_backup_task(const BackupTask& task);
    RepoCleanTask& clean_task() { return *clean_; }
    // The clean policy in force (global.xml's, or a newer one a peer pushed).
    CleanPolicySource& clean_policy() { return *clean_policy_; }
    // What a finished backup sets going, for a front's one-off backups.
    BackupFollowers& backup_followers() { return followers_; }
    // None without an update server or an offer.
    CUpdateTask* update_task() { return update_.get(); }
    // Null when the LAN is off (the repo.xml setting or LanUse::none).
    NetSyncTask* net_sync_task() { return net_sync_.get(); }
    bool lan() const { return net_sync_ != nullptr; }
    // The port the agent's LAN server listens on; 0 when it does not.
    uint16_t lan_server_port() const;
    // Writes the task file merged with what others wrote to it meanwhile
    // (never over their changes; nothing at all over a damaged file) and
    // the clean task's element.
    void save_settings();

  private:
    class SaveTrigger;

    std::vector<Task*> all_tasks();
    void load_clean_task(const GlobalSettings& global);
    void load_mail_sync_task();
    void load_update_task(const GlobalSettings& global, UpdateOffer* offer);
    void load_backup_tasks();
    // Takes `file`, as just read, unless it is the version this agent last
    // read or wrote; the caller announces the change.
    TaskListChange merge_task_file(TaskSettings& file);
    void announce(const TaskListChange& change);
    // restart when the file changed since it was read.
    Status write_task_file(TaskSettings& file);
    static void absorb(TaskListChange& change, TaskListChange later);
    FileStamp known_stamp(const TaskSettings& file) const;
    std::unique_ptr<BackupTask> loaded_task(const XmlNode& node);
    // Throws when the table builds no backup task of the element.
    std::unique_ptr<BackupTask> built_backup_task(const XmlNode& node) const;
    bool same_settings(BackupTask& task, const XmlNode& node) const;
    void begin(BackupTask& task);
    void retire(std::unique_ptr<BackupTask> task);
    void drop_retired();
    // A damaged settings file, a key that does not fit, a task left out: said once.
    void report_once(const Status& problem);
    void create_lan_tasks();
    void apply_received_policy(const CleanPolicy& policy);
    void save_peers();
    void start_lan_server();
    void request(bool stop);
    void problem(std::string line);
    // A settings file that could not be written, in the status's words
    // ("cannot write PATH: reason"); nothing when saved.
    void report_unsaved(const Status& saved);

    ProblemSink on_problem_;
    TaskKinds kinds_;
    AgentLock lock_;
    std::unique_ptr<Scheduler> started_scheduler_;  // when the front brought none
    Scheduler& scheduler_;
    // Shared with the clean task and the copies.
    CleanPolicyPtr clean_policy_ = own_clean_policy();
    // Before every task: a backup task points at it until it is destroyed.
    BackupFollowers followers_;
    std::unique_ptr<RepoCleanTask> clean_;
    std::unique_ptr<CompressTask> compress_;
    std::unique_ptr<CUpdateTask> update_;
    std::unique_ptr<RepoSyncTask> mail_sync_;  // run by compress_ after each pass
    // The LAN tasks, in their start-up order; none when the LAN is off.
    std::unique_ptr<XmlInfectTask> push_;
    std::unique_ptr<ClientBroadcast> broadcast_;
    std::unique_ptr<ClientServer> receiver_;
    std::unique_ptr<NetSyncTask> net_sync_;
    std::vector<std::unique_ptr<BackupTask>> backups_;
    // Removed from the task file by another process, stopping; let go once Idle.
    std::vector<std::unique_ptr<BackupTask>> retiring_;
    // The front's edits not written yet: tasks added, paths removed.
    std::vector<const BackupTask*> unwritten_;
    std::vector<std::string> removed_paths_;
    FileStamp task_file_stamp_;  // of the version read or written last
    bool change_waits_ = false;  // a running task's new settings are not taken yet
    TaskListSink on_task_list_;
    std::vector<std::string> damage_reported_;  // each such problem, said once
    std::unique_ptr<SaveTrigger> save_trigger_;
    std::unique_ptr<UsbAutoCopy> usb_copy_;
    Following saves_;
    size_t scheduled_ = 0;
    bool started_ = false;
    LanUse lan_use_ = LanUse::everything;
    std::unique_ptr<net::NetServer> lan_server_;  // while it listens
    bool stopped_ = false;

    std::mutex mutex_;
    std::condition_variable changed_;
    bool save_due_ = false;
    std::vector<PeerEntry> saved_peers_;
    std::vector<PeerEntry> remembered_peers_;  // the table file as this run found it
    bool stop_due_ = false;
};

}  // namespace backup
