#include "app/task_list_view.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QThread>
#include <QVBoxLayout>
#include <algorithm>

#include "app/core_text.h"
#include "app/task_texts.h"
#include "src/base/local_time.h"
#include "src/repository/repository.h"

namespace app {
namespace {

struct ColumnSpec {
    const char* header;
    int width;
};

constexpr ColumnSpec kColumns[] = {
    {QT_TRANSLATE_NOOP("TaskList", "State"), 76},
    {QT_TRANSLATE_NOOP("TaskList", "Name"), 400},
    {QT_TRANSLATE_NOOP("TaskList", "Interval"), 70},
    {QT_TRANSLATE_NOOP("TaskList", "Last backup"), 180},
    {QT_TRANSLATE_NOOP("TaskList", "Next backup"), 180},
    {QT_TRANSLATE_NOOP("TaskList", "Information"), 200},  // then whatever room is left
};

// The widths fit the Chinese texts; other languages may need more room for
// the fixed texts of the state and schedule columns.
int widest_text(int column) {
    QStringList texts = {QCoreApplication::translate("TaskList", kColumns[column].header)};
    if (column == TaskListView::state_column)
        for (int32_t state = 0; state <= 4; ++state) texts << state_text(state);
    if (column == TaskListView::schedule_column)
        for (uint32_t seconds : {60u, 3600u, 86400u, 604800u, 2678400u})
            texts << schedule_text(backup::Task::Interval::fixed, seconds);
    const QFontMetrics metrics(QApplication::font());
    int widest = 0;
    for (const QString& text : texts) widest = std::max(widest, metrics.horizontalAdvance(text));
    return widest;
}

// The newest stored backup's time of each path this installation backed up;
// nothing when the repository cannot be read now.
std::map<std::string, std::string> newest_backups() {
    std::map<std::string, std::string> newest;
    try {
        const backup::RepoPtr repo = backup::open_repository("", true);
        repo->for_each_backup(repo->machine(), [&](backup::BackupInfo& info) {
            std::string& time = newest[std::string(info.path)];
            // "%F %T" sorts as the times do.
            if (std::string(info.time) > time) time = std::string(info.time);
            return true;
        });
    } catch (const std::exception& e) {
        qWarning("task list: no stored backup times: %s", e.what());
    }
    return newest;
}

}  // namespace

TaskListView::TaskListView(CoreBridge& core, QWidget* parent)
    : QWidget(parent), core_(core), table_(new QTableWidget(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_);
    table_->setColumnCount(std::size(kColumns));
    QStringList headers;
    for (const ColumnSpec& column : kColumns)
        headers << QCoreApplication::translate("TaskList", column.header);
    table_->setHorizontalHeaderLabels(headers);
    for (int i = 0; i < static_cast<int>(std::size(kColumns)); ++i) {
        table_->setColumnWidth(i, std::max(kColumns[i].width, widest_text(i) + 12));
        table_->horizontalHeaderItem(i)->setTextAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    }
    // The last column takes the room left, so the table scrolls sideways
    // only when the window is narrower than its columns.
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->verticalHeader()->hide();
    table_->setShowGrid(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    connect(table_, &QTableWidget::itemSelectionChanged, this, &TaskListView::selection_changed);
    connect(&core_.feed(), &TaskFeed::state_changed, this, &TaskListView::on_state);
    connect(&core_.feed(), &TaskFeed::progress, this, &TaskListView::on_progress);
    connect(&core_.feed(), &TaskFeed::tasks_reloaded, this, &TaskListView::on_tasks_reloaded);
}

TaskListView::~TaskListView() {
    for (Row& row : rows_) core_.unfollow(*row.task);
}

void TaskListView::start_up() {
    const std::map<std::string, std::string> newest = newest_backups();
    for (backup::BackupTask* task : core_.backup_tasks()) {
        append_row(*task, core_.follow(*task), CoreBridge::status_of(*task));
        if (auto it = newest.find(task->local); it != newest.end()) {
            rows_.back().last_backup = app::qt_text(it->second);
            fill_row(row_count() - 1);
        }
    }
    core_.start_tasks();
}

void TaskListView::add_task(std::unique_ptr<backup::BackupTask> task) {
    backup::BackupTask& added = *task;
    // Read before the agent starts it: from then on only its events tell.
    const TaskStatus status = CoreBridge::status_of(added);
    const quint64 id = core_.add_backup_task(std::move(task));
    append_row(added, id, status);
}

void TaskListView::append_row(backup::BackupTask& task, quint64 id, const TaskStatus& status) {
    rows_.push_back({&task, id, status, {}});
    const int row = table_->rowCount();
    table_->insertRow(row);
    fill_row(row);
    emit tasks_changed();
}

void TaskListView::fill_row(int row) {
    const TaskStatus& status = rows_[row].status;
    set_cell(row, state_column, state_text(status.state));
    set_cell(row, name_column, status.name);
    set_cell(row, schedule_column, schedule_text(status.interval_kind, status.interval_seconds));
    // The stored record's time once known; until then the task file's.
    const QString& stored = rows_[row].last_backup;
    set_cell(row, last_column, stored.isEmpty() ? time_text(status.last_time) : stored);
    set_cell(row, next_column, time_text(status.next_time));
}

void TaskListView::backup_ended(const QString& path, const QString& record_time) {
    if (record_time.isEmpty()) return;
    for (size_t row = 0; row < rows_.size(); ++row) {
        if (app::qt_text(rows_[row].task->local) != path) continue;
        // An older record never replaces a newer one shown.
        if (record_time > rows_[row].last_backup) rows_[row].last_backup = record_time;
        fill_row(static_cast<int>(row));
        // The next run counts from this one; its event refreshes the row.
        rows_[row].task->post_ran_elsewhere(backup::now_ticks());
    }
}

void TaskListView::set_cell(int row, int column, const QString& text) {
    if (QTableWidgetItem* item = table_->item(row, column)) {
        item->setText(text);
        return;
    }
    table_->setItem(row, column, new QTableWidgetItem(text));
}

int TaskListView::row_of(quint64 id) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].id == id) return static_cast<int>(i);
    return -1;
}

void TaskListView::on_state(quint64 id, const TaskStatus& status) {
    const int row = row_of(id);
    const bool idle = status.state == backup::Task::Idle;
    // The agent writes the task file and the clean task's element together.
    if (idle && (row >= 0 || id == core_.clean_task_id())) save_task_file();
    if (row < 0) return;
    rows_[row].status = status;
    // The task's own outcome may be older than a note run's record.
    if (status.last_backup > rows_[row].last_backup) rows_[row].last_backup = status.last_backup;
    fill_row(row);
    emit tasks_changed();
}

void TaskListView::on_progress(quint64 id, const QString& text) {
    const int row = row_of(id);
    if (row >= 0) set_cell(row, info_column, text);
}

void TaskListView::on_tasks_reloaded(const std::vector<backup::BackupTask*>& added,
                                     const std::vector<backup::BackupTask*>& removed) {
    for (backup::BackupTask* task : removed) {
        const auto row = std::find_if(rows_.begin(), rows_.end(),
                                      [task](const Row& listed) { return listed.task == task; });
        if (row == rows_.end()) continue;
        core_.unfollow(*task);
        table_->removeRow(static_cast<int>(row - rows_.begin()));
        rows_.erase(row);
    }
    for (backup::BackupTask* task : added)
        append_row(*task, core_.follow(*task), CoreBridge::status_of(*task));
    emit tasks_changed();
}

std::vector<int> TaskListView::selected_rows() const {
    std::vector<int> rows;
    for (int row = 0; row < table_->rowCount(); ++row)
        if (table_->selectionModel()->isRowSelected(row, {})) rows.push_back(row);
    return rows;
}

void TaskListView::run_selected() {
    for (int row : selected_rows()) rows_[row].task->post_run_now();
}

void TaskListView::remove_selected() {
    // By task, not by row: another program's change to the task file, taken
    // while we wait or when we write, may drop rows (and let their tasks go).
    std::vector<backup::BackupTask*> tasks;
    for (int row : selected_rows()) tasks.push_back(rows_[row].task);
    if (tasks.empty()) return;
    const auto row_of_task = [this](const backup::BackupTask* task) {
        return std::find_if(rows_.begin(), rows_.end(),
                            [task](const Row& row) { return row.task == task; });
    };
    for (backup::BackupTask* task : tasks) task->post_stop();
    for (backup::BackupTask* task : tasks) {
        // Reports keep flowing while we wait; the user's clicks wait for us.
        while (row_of_task(task) != rows_.end() && task->state.load() != backup::Task::Idle) {
            QThread::msleep(1);
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        }
    }
    for (backup::BackupTask* task : tasks) {
        const auto row = row_of_task(task);
        if (row == rows_.end()) continue;  // gone from the task file meanwhile
        table_->removeRow(static_cast<int>(row - rows_.begin()));
        rows_.erase(row);
        core_.remove_backup_task(*task);  // writes the task file
    }
    emit tasks_changed();
}

void TaskListView::save_task_file() {
    core_.save_settings();
}

}  // namespace app
