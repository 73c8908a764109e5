#include "src/agent/agent.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <chrono>
#include <span>
#include <stdexcept>
#include <string_view>
#include <utility>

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
#include "src/task/backup_followers.h"
#include "src/task/clean_settings.h"
#include "src/update/installer_launch.h"
#include "src/update/server_setup.h"

namespace backup {

namespace {
constexpr std::chrono::seconds kPeerSavePeriod{10};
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
             LanUse lan_use)
    : on_problem_(std::move(on_problem)),
      lock_(vos::app_data_folder_native(), front),
      compress_(std::make_unique<CompressTask>()),
      save_trigger_(std::make_unique<SaveTrigger>(*this)) {
    GlobalSettings global;
    if (!global.loaded()) report_unsaved(global.save());
    apply_report_settings(read_server_settings(global));
    register_mail_repository();
    load_clean_task(global);
    load_mail_sync_task();
    load_update_task(global, update_offer);
    if (lan_enabled() && lan_use == LanUse::everything) create_lan_tasks();
    if (lan()) remembered_peers_ = load_peer_file();
    load_backup_tasks();
    saves_ = follow(*save_trigger_);
}

Agent::~Agent() {
    stop();
}

void Agent::load_clean_task(const GlobalSettings& global) {
    set_clean_policy({global.expire_months(), global.interval()});
    set_worker_count(global.threads());
    clean_ = std::make_unique<RepoCleanTask>();
    const RepoSettings repo_settings;
    if (const XmlNode* stored = repo_settings.stored_clean()) clean_->load(*stored);
    clean_->interval = Task::Interval::every(clean_policy().interval);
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
    net_set_message_handler([push = push_.get()](const rtl::U8String& sender,
                                                 const rtl::U8String& name, uint32_t value,
                                                 std::span<const uint8_t> data) {
        return push->handle_message(
            sender, name.str(), value,
            std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
    });
    broadcast_ = std::make_unique<ClientBroadcast>();
    receiver_ = std::make_unique<ClientServer>();
    net_sync_ = std::make_unique<NetSyncTask>();
}

// A newer global.xml from a peer: the process's policy now, the clean
// task's period at its next scheduling (its schedule is the scheduler
// thread's).
void Agent::apply_received_policy(const CleanPolicy& policy) {
    set_clean_policy(policy);
    RepoCleanTask* clean = clean_.get();
    boost::asio::post(scheduler_context(), [clean, interval = policy.interval] {
        clean->interval = Task::Interval::every(interval);
    });
}

// The mailbox and the default repository are kept in step both ways, after
// every compression.
void Agent::load_mail_sync_task() {
    const RepoSettings settings;
    if (!settings.has_email_url()) return;
    mail_sync_ =
        std::make_unique<RepoSyncTask>(rtl::U8String(), rtl::U8String(settings.email_url()), true);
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
    BackupFollowers followers{compress_.get(), nullptr};
    if (NetSyncTask* net_sync = net_sync_.get())
        followers.hand_to_net_sync = [net_sync](const Id& backup) {
            net_sync->queue(backup);
            net_sync->post_run_now();
        };
    set_backup_followers(std::move(followers));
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
    usb_copy_ = std::make_unique<UsbAutoCopy>([this](const std::string& line) { problem(line); });
}

// Peers reach this installation's repository, and it theirs, unless the
// LAN is switched off. A port that cannot be bound leaves the server off.
void Agent::start_lan_server() {
    if (!lan_enabled()) return;
    register_net_repositories();
    const Status listening = net::net_server_start();
    lan_serving_ = listening == ok;
    if (!lan_serving_) problem(listening.describe() + "; peers cannot reach this machine");
}

void Agent::serve() {
    while (true) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            // Peers are heard all the time: their table is written now and then.
            changed_.wait_for(lock, kPeerSavePeriod, [&] { return save_due_ || stop_due_; });
            if (stop_due_) break;
            if (!std::exchange(save_due_, false)) {
                lock.unlock();
                save_peers();
                continue;
            }
        }
        save_settings();
        save_peers();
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
    if (lan()) {        // discovery first, then the LAN server, then every task
        push_->stop_offers();
        receiver_->post_stop();
        broadcast_->post_stop();
    }
    if (std::exchange(lan_serving_, false)) net::net_server_stop();
    set_backup_followers({});  // a backup ending now starts nothing more
    Task::stop_all();
    // A run asked for just before (a new peer, a finished backup) can begin
    // while the first pass lets the posted stops through: stop it too.
    if (lan()) Task::stop_all();
    if (lan()) net_set_message_handler({});  // before the push task goes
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
    report_unsaved(settings.save());
    RepoSettings repo_settings;
    clean_->save(repo_settings.clean());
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

void Agent::problem(std::string line) {
    if (on_problem_) on_problem_(line);
}

}  // namespace backup
