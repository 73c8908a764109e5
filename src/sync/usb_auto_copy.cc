/*
 * Watches mounts and, for each arrival that usb_copy_target recognises, opens the volume's
 * repository folder. It then runs one RepoToUsbTask to its end inside the monitor's callback,
 * logging the start, the progress and the outcome. The mutex guards running_ and closing_, so the
 * destructor can stop a copy in progress and keep any later arrival from starting one.
 */
#include "src/sync/usb_auto_copy.h"

#include <chrono>

#include "src/base/exception.h"
#include "src/base/status.h"
#include "src/repository/repository.h"
#include "src/sync/repo_to_usb_task.h"
#include "src/sync/usb_volume.h"
#include "src/task/task_runner.h"

namespace backup {
namespace {

// One log line when the copy moved on by another step, at most every few seconds.
class ProgressLog : public TaskListener {
  public:
    ProgressLog(const UsbAutoCopy::LineSink& log, std::string folder)
        : log_(log), folder_(std::move(folder)) {}

    void on_progress(Task&, const TaskSnapshot& snapshot) override {
        const auto now = std::chrono::steady_clock::now();
        // Reports arriving within five seconds of the last logged line are dropped; last_ starts
        // at the clock's epoch, so the first report normally logs.
        if (now - last_ < std::chrono::seconds(5)) return;
        last_ = now;
        log_("copy to " + folder_ + ": " + std::to_string(snapshot.done_count) + " objects, " +
             std::to_string(snapshot.done_bytes) + " bytes");
    }

  private:
    // Held by reference: the sink must outlive this listener, which copy_to keeps on its own stack
    // next to the task.
    const UsbAutoCopy::LineSink& log_;
    std::string folder_;
    std::chrono::steady_clock::time_point last_{};
};

}  // namespace

UsbAutoCopy::UsbAutoCopy(LineSink log, MountMonitor::Filter filter, CleanPolicyPtr clean_policy,
                         Scheduler* scheduler)
    : log_(std::move(log)), clean_policy_(std::move(clean_policy)), scheduler_(scheduler) {
    monitor_ = std::make_unique<MountMonitor>(
        [this](const MountEntry& mounted) { on_arrival(mounted); }, std::move(filter));
}

UsbAutoCopy::~UsbAutoCopy() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        // Under the lock, copy_to has either already registered its task, which is stopped here,
        // or will see closing_ and not start.
        if (running_ != nullptr) running_->post_stop();
    }
    // Reset after the stop is posted, while the members its callback uses still exist.
    monitor_.reset();
}

void UsbAutoCopy::on_arrival(const MountEntry& mounted) {
    const std::optional<std::string> folder = usb_copy_target(mounted);
    if (folder) copy_to(*folder);
}

void UsbAutoCopy::copy_to(const std::string& folder) {
    log_("prepared volume mounted: copying the repository to " + folder);
    std::shared_ptr<Repository> destination;
    try {
        destination =
            std::dynamic_pointer_cast<Repository>(open_repository(file_locator(folder), false));
    } catch (const std::exception& e) {
        log_("copy to " + folder + " failed: " + e.what());
        return;
    }
    RepoToUsbTask task(std::move(destination));
    task.clean_policy = clean_policy_;
    if (scheduler_ != nullptr) task.attach(*scheduler_);
    ProgressLog progress(log_, folder);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closing_) return;
        running_ = &task;
    }
    // Blocks until the task ends; the destructor's post_stop is what can end it early.
    const Status result = run_and_wait(task, &progress);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        running_ = nullptr;
    }
    if (result == ok)
        log_("copy to " + folder + " done: " + std::to_string(task.copied_backups) +
             " backups copied, " + std::to_string(task.done_count) + " objects");
    else
        log_("copy to " + folder + " ended: " + result.describe() +
             " (the next mount completes it)");
}

}  // namespace backup
