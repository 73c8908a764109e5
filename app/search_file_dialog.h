// The file search dialog (layout "layouts/search_file.xml", program class
// "SearchFile"): stored files by name across this installation's backups in
// the default repository and every reachable peer's. The walk runs on a
// worker thread; a second search while one runs restarts it with the newest
// name once the first has stopped, and closing waits for the worker to stop.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

#include "src/browse/name_search.h"
#include "src/content/repo.h"
#include "ui/dialog.h"

class QWidget;

namespace ui {
class TableBox;
}

namespace app {

class SearchFile : public ui::Dialog {
  public:
    enum State : int { idle = 0, searching = 1, restart = 2, closing = 3 };

    SearchFile();
    ~SearchFile() override;

    void on_loaded() override;
    bool can_close() override;

    // The "search" button.
    void search_clicked();
    State state() const { return state_.load(); }
    ui::TableBox* table() const { return table_; }
    const std::vector<backup::FoundName>& results() const { return results_; }
    // Opens the restore dialog for a result's path.
    void restore_row(int row);

    // Seams: the refusal of a name, the repositories searched (the pool of
    // the default repository and the peers'), and the restore of a path.
    std::function<void(const QString& text, const QString& caption)> inform;
    std::function<backup::RepoPtr()> open_repositories;
    std::function<void(const QString& path)> restore;

  private:
    void start(const QString& name);
    void search(const backup::NamePattern& pattern);
    void add_result(const backup::FoundName& found);
    void worker_ended();
    void context_menu(const QPoint& position);

    ui::TableBox* table_ = nullptr;
    ui::Box* filename_ = nullptr;
    QString name_;  // the name of the latest click
    std::atomic<State> state_{idle};
    std::vector<backup::FoundName> results_;
    QObject receiver_;  // what the worker posts to; its posts die with it
    std::thread worker_;
};

// Runs the dialog owned by `parent`; `restore` opens the restore dialog for a path.
void run_search_dialog(QWidget* parent, std::function<void(const QString& path)> restore);

}  // namespace app
