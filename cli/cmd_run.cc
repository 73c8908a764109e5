// run: the headless service. Runs the system tasks and the scheduled backup
// tasks of the task file until SIGINT or SIGTERM, writing the task file and
// the clean task's element whenever a task goes back to Idle.
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <deque>
#include <memory>
#include <mutex>

#include "cli/commands.h"
#include "cli/context.h"
#include "cli/task_runner.h"
#include "src/config/global_settings.h"
#include "src/config/repo_settings.h"
#include "src/config/task_settings.h"
#include "src/status.h"
#include "src/task/backup_followers.h"
#include "src/task/backup_task.h"
#include "src/task/clean_settings.h"
#include "src/task/clean_task.h"
#include "src/task/compress_task.h"
#include "src/task/scheduler.h"

namespace cli {
namespace {

const char* state_name(int32_t state) {
    switch (state) {
        case backup::Task::Idle:
            return "idle";
        case backup::Task::Scheduled:
            return "scheduled";
        case backup::Task::Pending:
            return "pending";
        case backup::Task::Running:
            return "running";
        case backup::Task::Stopping:
            return "stopping";
    }
    return "?";
}

void log_line(const std::string& text) {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%F %T", &tm);
    std::printf("%s %s\n", stamp, text.c_str());
    std::fflush(stdout);
}

// The service's main thread: it alone writes the settings files, when a task
// went Idle or when a stop was asked for.
class Service : public backup::TaskWindow {
  public:
    void send(uint32_t, backup::Task&, const rtl::WString&) override {}

    void post(uint32_t, backup::Task& task, int32_t state) override {
        std::string line = "task " + rtl::to_utf8(task.name) + ": " + state_name(state);
        if (state != backup::Task::Running && task.result != backup::ok &&
            task.result != backup::stopped)
            line += " (last run failed: " + std::string(backup::status_name(task.result)) + " " +
                    std::to_string(task.result) + ")";
        log_line(line);
        if (state == backup::Task::Idle || state == backup::Task::Scheduled) request(false);
    }

    void request(bool stop) {
        std::lock_guard<std::mutex> lock(mutex_);
        save_due_ = true;
        stop_ |= stop;
        changed_.notify_all();
    }

    // Waits for the next request; false once a stop was asked for.
    bool wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return save_due_ || stop_; });
        save_due_ = false;
        return !stop_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool save_due_ = false;
    bool stop_ = false;
};

void apply_clean_policy() {
    backup::GlobalSettings global;
    if (!global.loaded() && !global.save()) log_line("cannot write " + global.path());
    backup::set_clean_policy({global.expire_months(), global.interval()});
}

std::vector<std::unique_ptr<backup::BackupTask>> load_backup_tasks() {
    std::vector<std::unique_ptr<backup::BackupTask>> tasks;
    backup::TaskSettings settings;
    for (const backup::XmlNode* node : settings.tasks()) {
        try {
            tasks.push_back(std::make_unique<backup::BackupTask>(*node));
        } catch (const std::exception& e) {
            log_line(std::string("a task of the task file is left out: ") + e.what());
        }
    }
    return tasks;
}

void save_settings(const std::vector<std::unique_ptr<backup::BackupTask>>& tasks,
                   backup::RepoCleanTask& clean) {
    backup::TaskSettings settings;
    settings.clear_tasks();
    for (const auto& task : tasks) task->save(settings.add_task());
    if (!settings.save()) log_line("cannot write " + settings.path());
    backup::RepoSettings repo_settings;
    clean.save(repo_settings.clean());
    if (!repo_settings.save()) log_line("cannot write " + repo_settings.path());
}

}  // namespace

int run_service(Args& args) {
    args.finish();
    if (backup::default_locator().empty())
        throw Failure("no repository yet: create one with 'stowbox-cli init FOLDER'");
    Service service;
    StopSignals signals([&](int sig) {
        log_line(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
        service.request(true);
    });
    backup::Scheduler scheduler;
    apply_clean_policy();

    backup::RepoCleanTask clean;
    const backup::RepoSettings repo_settings;
    if (const backup::XmlNode* stored = repo_settings.stored_clean()) clean.load(*stored);
    clean.interval = backup::Task::Interval::every(backup::clean_policy().interval);
    backup::CompressTask compress;
    auto tasks = load_backup_tasks();
    backup::set_backup_followers({&compress, nullptr});

    for (backup::Task* system : std::initializer_list<backup::Task*>{&clean, &compress}) {
        system->notify_window = &service;
        system->start();
    }
    size_t scheduled = 0;
    for (const auto& task : tasks) {
        task->notify_window = &service;
        if (task->interval.kind == backup::Task::Interval::fixed) {
            task->start();
            ++scheduled;
        }
    }
    log_line("service started: " + std::to_string(tasks.size()) + " backup tasks, " +
             std::to_string(scheduled) + " scheduled; repository " +
             rtl::to_utf8(backup::default_folder()));

    while (service.wait()) save_settings(tasks, clean);

    backup::Task::stop_all();
    backup::set_backup_followers({});
    save_settings(tasks, clean);
    log_line("service stopped");
    return 0;
}

}  // namespace cli
