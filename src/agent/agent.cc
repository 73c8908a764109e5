#include "src/agent/agent.h"

#include <stdexcept>

#include "src/config/global_settings.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/lan/lan_switch.h"
#include "src/mail/mail_registration.h"
#include "src/net/net_repo.h"
#include "src/net/net_server.h"
#include "src/platform/vos_posix.h"
#include "src/task/backup_followers.h"
#include "src/task/clean_settings.h"

namespace backup {

// Wakes serve() when a task settles, so that its new times are written.
class Agent::SaveTrigger : public TaskListener {
  public:
    explicit SaveTrigger(Agent& agent) : agent_(agent) {}
    void on_state(Task&, const TaskSnapshot& snapshot) override {
        if (snapshot.state == Task::Idle || snapshot.state == Task::Scheduled)
            agent_.request(false);
    }

  private:
    Agent& agent_;
};

Agent::Agent(const std::string& front, ProblemSink on_problem)
    : on_problem_(std::move(on_problem)),
      lock_(vos::app_data_folder_native(), front),
      compress_(std::make_unique<CompressTask>()),
      save_trigger_(std::make_unique<SaveTrigger>(*this)) {
    register_mail_repository();
    load_clean_task();
    load_mail_sync_task();
    load_backup_tasks();
    saves_ = follow(*save_trigger_);
}

Agent::~Agent() {
    stop();
}

void Agent::load_clean_task() {
    GlobalSettings global;
    if (!global.loaded() && !global.save()) problem("cannot write " + global.path());
    set_clean_policy({global.expire_months(), global.interval()});
    clean_ = std::make_unique<RepoCleanTask>();
    const RepoSettings repo_settings;
    if (const XmlNode* stored = repo_settings.stored_clean()) clean_->load(*stored);
    clean_->interval = Task::Interval::every(clean_policy().interval);
}

// The mailbox and the default repository are kept in step both ways, after
// every compression.
void Agent::load_mail_sync_task() {
    const RepoSettings settings;
    if (!settings.has_email_url()) return;
    mail_sync_ = std::make_unique<RepoSyncTask>(
        rtl::U8String(), rtl::U8String(rtl::to_utf8(settings.email_url())), true);
    compress_->sync_task = mail_sync_.get();
}

void Agent::load_backup_tasks() {
    TaskSettings settings;
    for (const XmlNode* node : settings.tasks()) {
        try {
            backups_.push_back(std::make_unique<BackupTask>(*node));
        } catch (const std::exception& e) {
            problem(std::string("a task of the task file is left out: ") + e.what());
        }
    }
}

std::vector<Task*> Agent::all_tasks() {
    std::vector<Task*> tasks{clean_.get(), compress_.get()};
    if (mail_sync_) tasks.push_back(mail_sync_.get());
    for (const auto& task : backups_) tasks.push_back(task.get());
    return tasks;
}

Following Agent::follow(TaskListener& listener) {
    Following following;
    for (Task* task : all_tasks()) following.push_back(task->subscribe(listener));
    return following;
}

void Agent::start() {
    if (started_) return;
    started_ = true;
    set_backup_followers({compress_.get(), nullptr});
    clean_->start();
    compress_->start();
    if (mail_sync_) mail_sync_->start();
    start_lan_server();
    for (const auto& task : backups_) {
        if (task->interval.kind != Task::Interval::fixed) continue;
        task->start();
        ++scheduled_;
    }
    // Discovery (announcer and receiver) starts here, once it exists.
    usb_copy_ = std::make_unique<UsbAutoCopy>([this](const std::string& line) { problem(line); });
}

// Peers reach this installation's repository, and it theirs, unless the
// LAN is switched off. A port that cannot be bound leaves the server off.
void Agent::start_lan_server() {
    if (!lan_enabled()) return;
    register_net_repositories();
    lan_serving_ = net::net_server_start();
    if (!lan_serving_) problem("the LAN server could not listen; peers cannot reach this machine");
}

void Agent::serve() {
    while (true) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return save_due_ || stop_due_; });
            if (stop_due_) break;
            save_due_ = false;
        }
        save_settings();
    }
    stop();
}

void Agent::request_stop() {
    request(true);
}

void Agent::request(bool stop) {
    std::lock_guard<std::mutex> lock(mutex_);
    save_due_ = true;
    stop_due_ |= stop;
    changed_.notify_all();
}

void Agent::stop() {
    if (stopped_) return;
    stopped_ = true;
    usb_copy_.reset();  // no new copy starts, a running one stops
    // Discovery stops first, then the LAN server.
    if (lan_serving_) net::net_server_stop();
    Task::stop_all();
    set_backup_followers({});
    save_settings();
}

BackupTask& Agent::add_backup_task(std::unique_ptr<BackupTask> task) {
    BackupTask& added = *task;
    backups_.push_back(std::move(task));
    if (started_ && !stopped_ && added.interval.kind == Task::Interval::fixed) {
        added.start();
        ++scheduled_;
    }
    save_settings();
    return added;
}

void Agent::remove_backup_task(const BackupTask& task) {
    if (task.state.load() != Task::Idle)
        throw std::logic_error("a backup task is removed only once it is Idle");
    std::erase_if(backups_, [&](const auto& owned) { return owned.get() == &task; });
    save_settings();
}

void Agent::save_settings() {
    TaskSettings settings;
    settings.clear_tasks();
    for (const auto& task : backups_) task->save(settings.add_task());
    if (!settings.save()) problem("cannot write " + settings.path());
    RepoSettings repo_settings;
    clean_->save(repo_settings.clean());
    if (!repo_settings.save()) problem("cannot write " + repo_settings.path());
}

void Agent::problem(std::string line) {
    if (on_problem_) on_problem_(line);
}

}  // namespace backup
