// run: the headless front of the agent. Runs the system tasks and the
// scheduled backup tasks of the task file until SIGINT or SIGTERM, logging
// each task's state changes on standard output.
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/service_log.h"
#include "cli/task_runner.h"
#include "cli/update_notice.h"
#include "src/agent/agent.h"
#include "src/base/translate.h"
#include "src/config/repo_settings.h"

namespace cli {
namespace {

// Hands a stop signal to the agent, or keeps it until the agent exists: the
// signals are taken before the agent starts its threads, so that none of
// them receives one.
class StopRelay {
  public:
    void stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (agent_ != nullptr) agent_->request_stop();
        stop_due_ = true;
    }
    void attach(backup::Agent* agent) {
        std::lock_guard<std::mutex> lock(mutex_);
        agent_ = agent;
        if (agent_ != nullptr && stop_due_) agent_->request_stop();
    }

  private:
    std::mutex mutex_;
    backup::Agent* agent_ = nullptr;
    bool stop_due_ = false;
};

// Keeps the relay pointed at the agent for the agent's life.
struct Attachment {
    Attachment(StopRelay& relay, backup::Agent& agent) : relay(relay) { relay.attach(&agent); }
    ~Attachment() { relay.attach(nullptr); }
    StopRelay& relay;
};

std::unique_ptr<backup::Agent> make_agent(backup::UpdateOffer& update_offer,
                                          backup::Agent::LanUse lan_use) {
    try {
        return std::make_unique<backup::Agent>("stowbox-cli run", log_line, &update_offer, lan_use);
    } catch (const backup::AgentBusy& e) {
        throw Failure(e.what());
    }
}

// $XDG_DATA_HOME/Stowbox/repository, or ~/.local/share/Stowbox/repository.
std::string default_repository_folder() {
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg)
        return std::string(xdg) + "/Stowbox/repository";
    const char* home = std::getenv("HOME");
    if (home == nullptr || *home == '\0')
        throw Failure("HOME is not set: give a repository with 'stowbox-cli init FOLDER'");
    return std::string(home) + "/.local/share/Stowbox/repository";
}

}  // namespace

int run_service(Args& args) {
    const bool create_default = args.take_flag("--create-default");
    const bool no_lan = args.take_flag("--no-lan") || !lan_allowed();
    args.finish();
    // Never a new default over a repo.xml that is damaged or under another key.
    if (const backup::Status problem = backup::RepoSettings().locator_problem();
        problem != backup::ok)
        throw Failure(problem.describe());
    if (backup::default_locator().empty()) {
        if (!create_default)
            throw Failure(
                "no repository yet: create one with 'stowbox-cli init FOLDER' (or "
                "run with --create-default)");
        const std::string folder = default_repository_folder();
        std::printf(backup::tr("first start: creating the default repository in %s\n"),
                    folder.c_str());
        init_repository(folder);
        std::fflush(stdout);
    }
    StopRelay relay;
    StopSignals signals([&](int sig) {
        log_line(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
        relay.stop();
    });
    UpdateNotice update_notice;
    const std::unique_ptr<backup::Agent> agent = make_agent(
        update_notice, no_lan ? backup::Agent::LanUse::none : backup::Agent::LanUse::everything);
    const Attachment attachment(relay, *agent);
    ServiceLog log;
    const backup::Following following = agent->follow(log);
    backup::Following later;  // tasks the task file gained while the service runs
    agent->on_task_list_change([&log, &later](const backup::Agent::TaskListChange& change) {
        for (backup::BackupTask* task : change.removed)
            log_line("the task file no longer lists " + task->local);
        for (backup::BackupTask* task : change.added) {
            log_line("the task file lists " + task->local);
            later.push_back(task->subscribe(log));
        }
    });
    agent->start();
    log_line("service started: " + std::to_string(agent->backup_task_count()) + " backup tasks, " +
             std::to_string(agent->scheduled_task_count()) + " scheduled; repository " +
             backup::default_folder());
    agent->serve();
    log_line("service stopped");
    return 0;
}

}  // namespace cli
