#include "src/agent/agent.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "src/base/exception.h"
#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/content/worker_count.h"
#include "src/lan/lan_switch.h"
#include "src/mail/mail_registration.h"
#include "src/net/net_message.h"
#include "src/net/net_repo.h"
#include "src/net/net_server.h"
#include "src/platform/vos_posix.h"
#include "src/replication/peer_file.h"
#include "src/repository/repository.h"
#include "src/s3/s3_registration.h"
#include "src/task/backup_followers.h"
#include "src/task/clean_settings.h"
#include "src/update/installer_launch.h"
#include "src/update/server_setup.h"

namespace backup {

namespace {

constexpr std::chrono::seconds kPeerSavePeriod{10};
// How soon a running service takes a change that `stowbox-cli tasks` made.
constexpr std::chrono::seconds kTaskFilePoll{2};

template <class List, class Item>
bool holds(const List& list, const Item& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// How often a write of the task file is tried again after finding it
// changed by another process since it was read.
constexpr int kTaskFileAttempts = 5;

// A run under way (or about to start) is not cut short by a change of its
// task's settings: the new ones wait for its end.
bool busy(const Task& task) {
    const int32_t state = task.state.load();
    return state != Task::Idle && state != Task::Scheduled;
}

// A version read while it was being replaced: never taken for known.
FileStamp unknown_stamp() {
    FileStamp stamp;
    stamp.changed_ns = -1;
    return stamp;
}

}  // namespace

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

Agent::Agent(const std::string& front, ProblemSink on_problem, UpdateOffer* update_offer,
             LanUse lan_use, TaskKinds kinds, Scheduler* scheduler)
    : on_problem_(std::move(on_problem)),
      kinds_(std::move(kinds)),
      lock_(vos::app_data_folder_native(), front),
      started_scheduler_(scheduler != nullptr ? nullptr : std::make_unique<Scheduler>()),
      scheduler_(scheduler != nullptr ? *scheduler : *started_scheduler_),
      compress_(std::make_unique<CompressTask>()),
      save_trigger_(std::make_unique<SaveTrigger>(*this)) {
    GlobalSettings global;
    if (global.damaged())
        report_once(global.damage());
    else if (!global.loaded())
        report_unsaved(global.save());
    apply_report_settings(read_server_settings(global));
    register_mail_repository();
    register_s3_repository();
    load_clean_task(global);
    load_mail_sync_task();
    load_update_task(global, update_offer);
    lan_use_ = lan_use;
    if (lan_use_ == LanUse::everything && lan_enabled()) create_lan_tasks();
    if (lan()) remembered_peers_ = load_peer_file();
    for (Task* task : all_tasks()) task->attach(scheduler_);
    saves_ = follow(*save_trigger_);  // the backup tasks, as they load
    load_backup_tasks();
}

Agent::~Agent() {
    stop();
}

void Agent::load_clean_task(const GlobalSettings& global) {
    clean_policy_->set(stored_clean_policy(global));
    set_worker_count(global.threads());
    clean_ = std::make_unique<RepoCleanTask>(clean_policy_);
    const RepoSettings repo_settings;
    if (const Status problem = repo_settings.locator_problem(); problem != ok) report_once(problem);
    if (const XmlNode* stored = repo_settings.stored_clean()) clean_->load(*stored);
    clean_->interval = Task::Interval::every(clean_policy_->get().interval);
}

void Agent::load_update_task(const GlobalSettings& global, UpdateOffer* offer) {
    if (offer == nullptr) return;
    const InstallationIdentity& identity = installation_identity();
    std::optional<UpdateConfig> config =
        update_config(read_server_settings(global), identity.machine.str());
    if (!config) return;
    update_ = std::make_unique<CUpdateTask>(std::move(*config), *offer, open_with_desktop);
}

// The settings push, the announcer, the receiver and the replication. Peers'
// repositories are reached over the LAN protocol; the push's messages come
// in through the LAN server.
void Agent::create_lan_tasks() {
    XmlInfectTask::Options push;
    push.send = [](const std::string& name, uint32_t value, const std::string& data,
                   const rtl::U8String& peer) {
        net_send_message(rtl::U8String(name), value,
                         std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()),
                         peer);
    };
    push.apply = [this](const CleanPolicy& policy) { apply_received_policy(policy); };
    push_ = std::make_unique<XmlInfectTask>(std::move(push));
    broadcast_ = std::make_unique<ClientBroadcast>();
    receiver_ = std::make_unique<ClientServer>();
    net_sync_ = std::make_unique<NetSyncTask>();
}

// A newer global.xml from a peer: the process's policy now, the clean
// task's period at its next scheduling (its schedule is the scheduler
// thread's).
void Agent::apply_received_policy(const CleanPolicy& policy) {
    clean_policy_->set(policy);
    clean_->post_interval(Task::Interval::every(policy.interval));
}

// The mailbox and the default repository are kept in step both ways, after
// every compression.
void Agent::load_mail_sync_task() {
    const RepoSettings settings;
    if (!settings.has_email_url()) return;
    mail_sync_ =
        std::make_unique<RepoSyncTask>(rtl::U8String(), rtl::U8String(settings.email_url()), true);
    mail_sync_->clean_policy = clean_policy_;
    compress_->sync_task = mail_sync_.get();
}

void Agent::load_backup_tasks() {
    take_task_file_changes();  // from nothing: every task is new
}

std::unique_ptr<BackupTask> Agent::built_backup_task(const XmlNode& node) const {
    std::unique_ptr<Task> built = kinds_.build(kBackupTaskKind, node);
    auto* backup = dynamic_cast<BackupTask*>(built.get());
    if (backup == nullptr)
        STOWBOX_THROW_MSG(
            failed, 0,
            std::string("the task kind \"") + kBackupTaskKind + "\" built no backup task");
    built.release();
    return std::unique_ptr<BackupTask>(backup);
}

// Whether the task file's element asks for what `task` does, its last run aside.
bool Agent::same_settings(BackupTask& task, const XmlNode& node) const {
    XmlNode mine("task");
    task.save(mine);
    XmlNode theirs("task");
    try {
        built_backup_task(node)->save(theirs);
    } catch (const std::exception&) {
        return false;
    }
    mine.set("last_time", {});
    theirs.set("last_time", {});
    return mine.to_text() == theirs.to_text();
}

std::unique_ptr<BackupTask> Agent::loaded_task(const XmlNode& node) {
    try {
        return built_backup_task(node);
    } catch (const std::exception& e) {
        report_once(
            Status(failed, 0, std::string("a task of the task file is left out: ") + e.what()));
        return nullptr;
    }
}

void Agent::take_task_file_changes() {
    drop_retired();
    if (TaskSettings::stamp() == task_file_stamp_) return;
    TaskListChange change;
    {
        TaskSettings file;
        if (file.damaged())
            report_once(file.damage());
        else
            change = merge_task_file(file);
    }
    announce(change);
}

// Tasks are told apart by their source path; the file's order is the list's.
Agent::TaskListChange Agent::merge_task_file(TaskSettings& file) {
    TaskListChange change;
    if (file.read_whole() && file.read_stamp() == task_file_stamp_)
        return change;  // as this agent read or wrote it
    change_waits_ = false;
    std::vector<std::unique_ptr<BackupTask>> listed;
    for (const XmlNode* node : file.tasks()) {
        const std::string path = node->get("local");
        if (holds(removed_paths_, path)) continue;  // the front's removal, not written yet
        const auto mine = std::find_if(backups_.begin(), backups_.end(), [&](const auto& task) {
            return task && task->local == path;
        });
        if (mine != backups_.end() && same_settings(**mine, *node)) {
            listed.push_back(std::move(*mine));
            continue;
        }
        if (mine != backups_.end() && busy(**mine)) {  // taken at a later look
            listed.push_back(std::move(*mine));
            change_waits_ = true;
            continue;
        }
        std::unique_ptr<BackupTask> task = loaded_task(*node);
        if (!task) continue;
        task->attach(scheduler_);
        if (mine != backups_.end()) {  // changed there: the new settings replace the task
            task->last_time = std::max(task->last_time, (*mine)->last_time);
            change.removed.push_back(mine->get());
            retire(std::move(*mine));
        }
        change.added.push_back(task.get());
        listed.push_back(std::move(task));
    }
    for (auto& task : backups_) {
        if (!task) continue;
        if (holds(unwritten_, task.get())) {
            listed.push_back(std::move(task));
        } else {  // removed there
            change.removed.push_back(task.get());
            retire(std::move(task));
        }
    }
    backups_ = std::move(listed);
    task_file_stamp_ = known_stamp(file);
    return change;
}

// What the next look compares with: a version that is not wholly taken yet
// is looked at again.
FileStamp Agent::known_stamp(const TaskSettings& file) const {
    return file.read_whole() && !change_waits_ ? file.read_stamp() : unknown_stamp();
}

// A task gained by one read and lost by the next was never heard of.
void Agent::absorb(TaskListChange& change, TaskListChange later) {
    for (BackupTask* task : later.removed) {
        if (holds(change.added, task))
            std::erase(change.added, task);
        else
            change.removed.push_back(task);
    }
    change.added.insert(change.added.end(), later.added.begin(), later.added.end());
}

// Heard before the new tasks start, so that a front following them misses
// nothing.
void Agent::announce(const TaskListChange& change) {
    if (on_task_list_ && (!change.added.empty() || !change.removed.empty())) on_task_list_(change);
    for (BackupTask* task : change.added) begin(*task);
}

// The file's elements in their order, each of this agent's tasks in its
// own, one the agent could not load kept as it is; tasks the front added
// at the end.
Status Agent::write_task_file(TaskSettings& file) {
    std::vector<XmlNode> elements;
    std::vector<const BackupTask*> placed;
    for (const XmlNode* node : file.tasks()) {
        const std::string path = node->get("local");
        if (holds(removed_paths_, path)) continue;
        const auto mine = std::find_if(backups_.begin(), backups_.end(), [&](const auto& task) {
            return task->local == path && !holds(placed, task.get());
        });
        if (mine == backups_.end()) {
            elements.push_back(*node);
            continue;
        }
        XmlNode& element = elements.emplace_back("task");
        (*mine)->save(element);
        if (!same_settings(**mine, *node)) {  // its new settings wait for the run: keep them
            const std::string last_time = element.get("last_time");
            element = *node;
            element.set("last_time", last_time);
        }
        placed.push_back(mine->get());
    }
    for (const auto& task : backups_)
        if (!holds(placed, task.get())) task->save(elements.emplace_back("task"));
    file.clear_tasks();
    for (XmlNode& element : elements) file.add_task() = std::move(element);
    const Status saved = file.save();
    if (saved != ok) return saved;
    unwritten_.clear();
    removed_paths_.clear();
    task_file_stamp_ = known_stamp(file);
    return ok;
}

// Followed by the save trigger; started when the agent runs.
void Agent::begin(BackupTask& task) {
    task.attach(scheduler_);
    task.followers = &followers_;
    saves_.push_back(task.subscribe(*save_trigger_));
    if (!started_ || stopped_ || task.interval.kind != Task::Interval::fixed) return;
    task.start();
    ++scheduled_;
}

void Agent::retire(std::unique_ptr<BackupTask> task) {
    if (task->interval.kind == Task::Interval::fixed && task->state.load() != Task::Idle &&
        scheduled_ > 0)
        --scheduled_;  // it was started
    task->post_stop();
    retiring_.push_back(std::move(task));
}

void Agent::drop_retired() {
    std::erase_if(retiring_, [](const auto& task) { return task->state.load() == Task::Idle; });
}

std::vector<Task*> Agent::all_tasks() {
    std::vector<Task*> tasks{clean_.get(), compress_.get()};
    if (mail_sync_) tasks.push_back(mail_sync_.get());
    if (update_) tasks.push_back(update_.get());
    for (Task* lan : {static_cast<Task*>(push_.get()), static_cast<Task*>(broadcast_.get()),
                      static_cast<Task*>(receiver_.get()), static_cast<Task*>(net_sync_.get())})
        if (lan != nullptr) tasks.push_back(lan);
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
    BackupFollowers::HandOn hand_to_net_sync;
    if (NetSyncTask* net_sync = net_sync_.get())
        hand_to_net_sync = [net_sync](const Id& backup) {
            net_sync->queue(backup);
            net_sync->post_run_now();
        };
    followers_.set(compress_.get(), std::move(hand_to_net_sync));
    clean_->start();
    compress_->start();
    if (mail_sync_) mail_sync_->start();
    if (update_) update_->start();
    if (lan()) push_->start();
    // Serving before announcing: a peer that hears us can reach us.
    start_lan_server();
    if (lan()) {
        broadcast_->start();
        receiver_->start();
        net_sync_->start();
    }
    for (const auto& task : backups_) {
        if (task->interval.kind != Task::Interval::fixed) continue;
        task->start();
        ++scheduled_;
    }
    usb_copy_ = std::make_unique<UsbAutoCopy>([this](const std::string& line) { problem(line); },
                                              nullptr, clean_policy_, &scheduler_);
}

// Peers reach this installation's repository, and it theirs, unless the
// LAN is switched off. A port that cannot be bound leaves the server off.
void Agent::start_lan_server() {
    if (lan_use_ == LanUse::none || !lan_enabled()) return;
    register_net_repositories();
    MessageHandler on_message;  // the settings push, when the agent runs it
    if (push_)
        on_message = [push = push_.get()](const rtl::U8String& sender, const rtl::U8String& name,
                                          uint32_t value, std::span<const uint8_t> data) {
            return push->handle_message(
                sender, name.str(), value,
                std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
        };
    auto server = std::make_unique<net::NetServer>();
    const Status listening = server->start(std::move(on_message));
    if (listening == ok)
        lan_server_ = std::move(server);
    else
        problem(listening.describe() + "; peers cannot reach this machine");
}

void Agent::serve() {
    auto next_peer_save = std::chrono::steady_clock::now() + kPeerSavePeriod;
    while (true) {
        bool save = false;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, kTaskFilePoll, [&] { return save_due_ || stop_due_; });
            if (stop_due_) break;
            save = std::exchange(save_due_, false);
        }
        if (save)
            save_settings();
        else
            take_task_file_changes();
        // Peers are heard all the time: their table is written now and then.
        const auto now = std::chrono::steady_clock::now();
        if (save || now >= next_peer_save) {
            save_peers();
            next_peer_save = now + kPeerSavePeriod;
        }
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

uint16_t Agent::lan_server_port() const {
    return lan_server_ ? lan_server_->port() : 0;
}

void Agent::stop() {
    if (stopped_) return;
    stopped_ = true;
    on_task_list_ = nullptr;  // the front may be going already
    usb_copy_.reset();        // no new copy starts, a running one stops
    if (lan()) {              // discovery first, then the LAN server, then every task
        push_->stop_offers();
        receiver_->post_stop();
        broadcast_->post_stop();
    }
    lan_server_.reset();
    followers_.clear();  // a backup ending now starts nothing more
    scheduler_.stop_all();
    // A run asked for just before (a new peer, a finished backup) can begin
    // while the first pass lets the posted stops through: stop it too.
    if (lan()) scheduler_.stop_all();
    save_settings();
    retiring_.clear();  // every task is Idle now
}

BackupTask& Agent::add_backup_task(std::unique_ptr<BackupTask> task) {
    BackupTask& added = *task;
    backups_.push_back(std::move(task));
    unwritten_.push_back(&added);
    begin(added);
    save_settings();
    return added;
}

void Agent::remove_backup_task(const BackupTask& task) {
    if (task.state.load() != Task::Idle)
        throw std::logic_error("a backup task is removed only once it is Idle");
    removed_paths_.push_back(task.local);
    std::erase(unwritten_, &task);
    std::erase_if(backups_, [&](const auto& owned) { return owned.get() == &task; });
    save_settings();
}

void Agent::save_settings() {
    drop_retired();
    TaskListChange change;
    Status saved = ok;
    for (int attempt = 0; attempt < kTaskFileAttempts; ++attempt) {
        TaskSettings file;
        if (file.damaged()) {
            report_once(file.damage());
            break;
        }
        absorb(change, merge_task_file(file));
        saved = write_task_file(file);
        if (saved != restart) break;  // else changed since it was read: once more
    }
    report_unsaved(saved);
    announce(change);
    RepoSettings repo_settings;
    clean_->save(repo_settings.clean());
    if (repo_settings.damaged())
        report_once(repo_settings.damage());
    else
        report_unsaved(repo_settings.save());
}

void Agent::save_peers() {
    if (!lan()) return;
    std::vector<PeerEntry> now = with_remembered(peers().entries(), remembered_peers_);
    const auto same = [](const PeerEntry& a, const PeerEntry& b) {
        return a.machine == b.machine && a.address == b.address && a.last_heard == b.last_heard;
    };
    if (std::equal(now.begin(), now.end(), saved_peers_.begin(), saved_peers_.end(), same)) return;
    report_unsaved(save_peer_file(now));
    saved_peers_ = std::move(now);
}

void Agent::report_unsaved(const Status& saved) {
    if (saved != ok) problem(saved.describe());
}

void Agent::report_once(const Status& problem_status) {
    std::string line = problem_status.describe();
    if (holds(damage_reported_, line)) return;
    damage_reported_.push_back(line);
    problem(std::move(line));
}

void Agent::problem(std::string line) {
    if (on_problem_) on_problem_(line);
}

}  // namespace backup
