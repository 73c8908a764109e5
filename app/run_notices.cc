/*
 * Turns task status changes and byte counts into desktop texts. RunWatch keeps one Run per task id
 * from the first running or stopping state it sees until a later settled state. It feeds each byte
 * update into that run's RateEstimate, stamped with the time from its clock. on_state returns
 * run_notice's text when a tracked run settles, and running_lines formats the rates with
 * rate_text; speed_text is the whole-run variant of the same wording.
 */
#include "app/run_notices.h"

#include <QCoreApplication>
#include <chrono>
#include <cmath>

#include "src/base/status.h"
#include "src/base/status_text.h"
#include "src/browse/size_format.h"
#include "src/task/task.h"

namespace app {
namespace {

// Under an hour, minutes are rounded to the nearest one: 89 s -> (89 + 30) / 60 = 1 min, 90 s -> 2
// min. From an hour on, both parts are truncated: 3725 s -> 1 h 2 min.
QString time_left_text(uint64_t seconds) {
    if (seconds < 60) return QCoreApplication::translate("RunNotices", "%1 s left").arg(seconds);
    if (seconds < 3600)
        return QCoreApplication::translate("RunNotices", "%1 min left").arg((seconds + 30) / 60);
    return QCoreApplication::translate("RunNotices", "%1 h %2 min left")
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60);
}

// Stopping still counts as running, so a run is reported only once it has fully settled.
bool running(int32_t state) {
    return state == backup::Task::Running || state == backup::Task::Stopping;
}

}  // namespace

std::optional<RunNotice> run_notice(const TaskStatus& status) {
    if (status.result == backup::stopped) return std::nullopt;
    if (status.result == 0)
        return RunNotice{
            QCoreApplication::translate("RunNotices", "Backup finished"),
            QCoreApplication::translate("RunNotices", "%1 is backed up.").arg(status.name), false};
    // Only a nonzero result other than stopped gets here. A stored failure text wins over the
    // generic text for the code, and the code itself is appended in parentheses.
    const QString reason = status.failure.isEmpty()
                               ? QString::fromStdString(backup::status_text(status.result))
                               : status.failure;
    return RunNotice{QCoreApplication::translate("RunNotices", "Backup failed"),
                     QCoreApplication::translate("RunNotices", "The backup of %1 failed: %2 (%3)")
                         .arg(status.name, reason)
                         .arg(status.result),
                     true};
}

QString rate_text(double bytes_per_second, uint64_t bytes_left) {
    // Zero or negative rates give an empty string, which running_lines reads as no speed to show.
    if (bytes_per_second <= 0) return {};
    QString text = QCoreApplication::translate("RunNotices", "%1/s")
                       .arg(QString::fromStdString(
                           backup::format_size(static_cast<uint64_t>(std::llround(bytes_per_second)))));
    // Example: 1,000,000 B/s with 150,000,000 bytes left is 150 s, shown as "3 min left"; with
    // nothing left, only the speed is shown.
    if (bytes_left > 0)
        text += QStringLiteral(", ") +
                time_left_text(static_cast<uint64_t>(
                    std::llround(static_cast<double>(bytes_left) / bytes_per_second)));
    return text;
}

QString speed_text(uint64_t done_bytes, uint64_t total_bytes, double seconds) {
    // Averages over the whole run; a total below done is clamped to zero bytes left, which drops
    // the time-left part.
    if (done_bytes == 0 || seconds <= 0) return {};
    return rate_text(static_cast<double>(done_bytes) / seconds,
                     total_bytes > done_bytes ? total_bytes - done_bytes : 0);
}

RunWatch::RunWatch(Clock now_ms) : now_ms_(std::move(now_ms)) {}

int64_t RunWatch::steady_milliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::optional<RunNotice> RunWatch::on_state(quint64 task, const TaskStatus& status) {
    const auto found = runs_.find(task);
    if (running(status.state)) {
        if (found == runs_.end()) {
            // Only the name is taken here; byte counts arrive through on_bytes, which ignores
            // tasks not entered in runs_.
            Run& run = runs_[task];
            run.name = status.name;
        }
        return std::nullopt;
    }
    // A settled state for an untracked task gives no notice, and Pending keeps a tracked run in
    // the map without a notice.
    if (found == runs_.end() || status.state == backup::Task::Pending) return std::nullopt;
    runs_.erase(found);
    return run_notice(status);
}

void RunWatch::on_bytes(quint64 task, uint64_t done_bytes, uint64_t total_bytes) {
    const auto found = runs_.find(task);
    if (found == runs_.end()) return;
    found->second.done_bytes = done_bytes;
    found->second.total_bytes = total_bytes;
    found->second.rate.add(now_ms_(), done_bytes);
}

QString RunWatch::running_lines() const {
    QStringList lines;
    // std::map orders the lines by task id.
    for (const auto& [task, run] : runs_) {
        const std::optional<double> rate = run.rate.rate();
        const QString speed =
            rate ? rate_text(*rate, run.total_bytes > run.done_bytes
                                        ? run.total_bytes - run.done_bytes
                                        : 0)
                 : QString();
        lines << (speed.isEmpty()
                      ? QCoreApplication::translate("RunNotices", "Backing up %1").arg(run.name)
                      : QCoreApplication::translate("RunNotices", "Backing up %1: %2")
                            .arg(run.name, speed));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace app
