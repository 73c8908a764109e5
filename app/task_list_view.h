// The main window's client area: one row per backup task of the agent with
// its state, schedule, last stored backup (the record's time, which is the
// backup's start, as Find and `versions` show it), next run and latest
// progress text. It keeps
// the task file in step with the rows (after every add, every removal and
// every move of a listed task to Idle) and stores the clean task's element
// whenever that task goes Idle.
#pragma once

#include <QTableWidget>
#include <QWidget>
#include <memory>
#include <vector>

#include "app/core_bridge.h"
#include "src/task/backup_task.h"

namespace app {

class TaskListView : public QWidget {
    Q_OBJECT

  public:
    enum Column {
        state_column,
        name_column,
        schedule_column,
        last_column,
        next_column,
        info_column
    };

    TaskListView(CoreBridge& core, QWidget* parent = nullptr);
    ~TaskListView() override;

    // Shows the agent's backup tasks and starts the agent's tasks. Call once,
    // with the agent hosted.
    void start_up();

    void add_task(std::unique_ptr<backup::BackupTask> task);
    // Asks the selected tasks to stop, waits until each is Idle (still
    // handling task reports), then drops their rows and writes the task file.
    void remove_selected();
    void run_selected();
    // A one-off backup of `path` ended, storing the record of `record_time`
    // (empty: nothing stored): the rows of that path show it, and their
    // tasks count their next run from now.
    void backup_ended(const QString& path, const QString& record_time);

    std::vector<int> selected_rows() const;
    int row_count() const { return static_cast<int>(rows_.size()); }
    // Whether the task the core bridge follows as `id` is one of the rows.
    bool lists(quint64 id) const { return row_of(id) >= 0; }
    backup::BackupTask& task_at(int row) { return *rows_[row].task; }
    QTableWidget& table() { return *table_; }

    void save_task_file();

  signals:
    void selection_changed();
    // A row's state changed: the tray tooltip follows.
    void tasks_changed();

  private:
    struct Row {
        backup::BackupTask* task;  // owned by the agent
        quint64 id = 0;
        TaskStatus status;    // as last reported
        QString last_backup;  // the newest stored record's time; empty: none known
    };

    void append_row(backup::BackupTask& task, quint64 id, const TaskStatus& status);
    void fill_row(int row);
    void set_cell(int row, int column, const QString& text);
    int row_of(quint64 id) const;
    void on_state(quint64 id, const TaskStatus& status);
    void on_progress(quint64 id, const QString& text);
    // Another program changed the task file: rows follow the agent's list.
    void on_tasks_reloaded(const std::vector<backup::BackupTask*>& added,
                           const std::vector<backup::BackupTask*>& removed);

    CoreBridge& core_;
    QTableWidget* table_;
    std::vector<Row> rows_;
};

}  // namespace app
