#include "app/run_notices.h"

#include <QCoreApplication>
#include <cmath>

#include "src/base/status.h"
#include "src/base/status_text.h"
#include "src/browse/size_format.h"
#include "src/task/task.h"

namespace app {
namespace {

QString time_left_text(uint64_t seconds) {
    if (seconds < 60) return QCoreApplication::translate("RunNotices", "%1 s left").arg(seconds);
    if (seconds < 3600)
        return QCoreApplication::translate("RunNotices", "%1 min left").arg((seconds + 30) / 60);
    return QCoreApplication::translate("RunNotices", "%1 h %2 min left")
        .arg(seconds / 3600)
        .arg(seconds % 3600 / 60);
}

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
    const QString reason = status.failure.isEmpty()
                               ? QString::fromStdString(backup::status_text(status.result))
                               : status.failure;
    return RunNotice{QCoreApplication::translate("RunNotices", "Backup failed"),
                     QCoreApplication::translate("RunNotices", "The backup of %1 failed: %2 (%3)")
                         .arg(status.name, reason)
                         .arg(status.result),
                     true};
}

QString speed_text(uint64_t done_bytes, uint64_t total_bytes, double seconds) {
    if (done_bytes == 0 || seconds <= 0) return {};
    const double rate = static_cast<double>(done_bytes) / seconds;
    QString text = QCoreApplication::translate("RunNotices", "%1/s")
                       .arg(QString::fromStdString(
                           backup::format_size(static_cast<uint64_t>(std::llround(rate)))));
    if (total_bytes > done_bytes)
        text += QStringLiteral(", ") + time_left_text(static_cast<uint64_t>(std::llround(
                                           static_cast<double>(total_bytes - done_bytes) / rate)));
    return text;
}

std::optional<RunNotice> RunWatch::on_state(quint64 task, const TaskStatus& status) {
    const auto found = runs_.find(task);
    if (running(status.state)) {
        if (found == runs_.end()) {
            Run& run = runs_[task];
            run.name = status.name;
            run.clock.start();
        }
        return std::nullopt;
    }
    if (found == runs_.end() || status.state == backup::Task::Pending) return std::nullopt;
    runs_.erase(found);
    return run_notice(status);
}

void RunWatch::on_bytes(quint64 task, uint64_t done_bytes, uint64_t total_bytes) {
    const auto found = runs_.find(task);
    if (found == runs_.end()) return;
    found->second.done_bytes = done_bytes;
    found->second.total_bytes = total_bytes;
}

QString RunWatch::running_lines() const {
    QStringList lines;
    for (const auto& [task, run] : runs_) {
        const QString speed = speed_text(run.done_bytes, run.total_bytes,
                                         static_cast<double>(run.clock.elapsed()) / 1000.0);
        lines << (speed.isEmpty()
                      ? QCoreApplication::translate("RunNotices", "Backing up %1").arg(run.name)
                      : QCoreApplication::translate("RunNotices", "Backing up %1: %2")
                            .arg(run.name, speed));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace app
