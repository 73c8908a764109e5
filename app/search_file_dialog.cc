/*
 * Runs file-name searches on a worker thread and shows the hits in the dialog's table.
 * search_clicked validates the pattern, then either starts a worker or, while one runs, switches
 * state_ to restart. The worker posts each hit and its own end through receiver_ to the GUI
 * thread. There, worker_ended restarts with the latest name, finishes a pending close, or goes
 * idle. state_ is the value both threads read, and the worker keeps going only while it says
 * searching.
 */
#include "app/search_file_dialog.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QTreeWidget>

#include "app/layout_dialog.h"
#include "app/layout_texts.h"
#include "src/config/installation_identity.h"
#include "src/repository/repository.h"
#include "ui/buttons.h"
#include "ui/class_registry.h"
#include "ui/table_box.h"

namespace app {
namespace {

// A namespace-scope object, so the class is registered under "SearchFile" with ui::make_box before
// main runs.
const ui::ClassRegistration registration("SearchFile", ui::make_box<SearchFile>);

}  // namespace

SearchFile::SearchFile() {
    inform = [this](const QString& text, const QString& caption) {
        QMessageBox box(QMessageBox::Information, caption, text, QMessageBox::Ok, widget());
        box.exec();
    };
    open_repositories = [] { return backup::make_pool(); };
}

// closing makes the worker's callback report the search as no longer current; joining before the
// members are destroyed keeps the worker from using a destroyed this.
SearchFile::~SearchFile() {
    state_ = closing;
    if (worker_.joinable()) worker_.join();
}

void SearchFile::on_loaded() {
    if (ui::Box* button = find(u"search")) button->bind_click(this, &SearchFile::search_clicked);
    table_ = dynamic_cast<ui::TableBox*>(find(u"table"));
    filename_ = find(u"filename");
    // Enter in the name field searches, as the button does.
    if (auto* line = filename_ ? qobject_cast<QLineEdit*>(filename_->widget()) : nullptr)
        QObject::connect(line, &QLineEdit::returnPressed, &receiver_, [this] { search_clicked(); });
    if (!table_) return;
    QStringList headers;
    for (const QString& column : table_->columns()) headers << layout_text(column);
    QTreeWidget* list = table_->tree();
    list->setHeaderLabels(headers);
    // The path takes the room the time leaves, with no sideways scrolling.
    list->header()->setStretchLastSection(false);
    list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    list->setTextElideMode(Qt::ElideMiddle);  // the file's name stays in sight
    list->setContextMenuPolicy(Qt::CustomContextMenu);
    QObject::connect(list, &QTreeWidget::customContextMenuRequested, &receiver_,
                     [this](const QPoint& position) { context_menu(position); });
}

void SearchFile::search_clicked() {
    if (state_ == closing || !filename_) return;
    const QString name = filename_->text();
    try {
        // Built only to test the name. A PatternError is shown through inform and leaves any
        // running search as it was.
        backup::NamePattern check(name.toStdString());
    } catch (const backup::PatternError& refusal) {
        inform(QString::fromStdString(refusal.what()),
               QCoreApplication::translate("SearchFileDialog", "Note"));
        return;
    }
    name_ = name;
    State running = searching;
    // From searching, this switches to restart and lets worker_ended start the new name. If
    // already restart, updating name_ is enough. Only idle reaches start here, since closing
    // returned above.
    if (state_.compare_exchange_strong(running, restart) || running == restart) return;
    start(name_);
}

void SearchFile::start(const QString& name) {
    if (worker_.joinable()) worker_.join();  // it has posted its end already
    // Cleared here, on the GUI thread, so the previous search's hits go with the table rows.
    results_.clear();
    if (table_) table_->clear_rows();
    state_ = searching;
    worker_ =
        std::thread([this, pattern = backup::NamePattern(name.toStdString())] { search(pattern); });
}

void SearchFile::search(const backup::NamePattern& pattern) {
    try {
        const backup::RepoPtr repo = open_repositories();
        // A null pool searches nothing, yet the end is still posted so that state_ returns to
        // idle.
        if (repo && state_ == searching)
            backup::find_names(*repo, backup::installation_identity().machine, pattern,
                               [this](const backup::FoundName& found) {
                                   QMetaObject::invokeMethod(
                                       &receiver_, [this, found] { add_result(found); },
                                       Qt::QueuedConnection);
                                   // Tells find_names whether this search is still current;
                                   // restart or closing makes it false.
                                   return state_ == searching;
                               });
    } catch (const std::exception& e) {
        qWarning("file search: %s", e.what());
    }
    // Posted on every path, exceptions included, because worker_ended is what moves state_ on.
    QMetaObject::invokeMethod(
        &receiver_, [this] { worker_ended(); }, Qt::QueuedConnection);
}

void SearchFile::add_result(const backup::FoundName& found) {
    if (state_ != searching) return;  // a stale hit of a search being replaced
    results_.push_back(found);
    if (table_)
        table_->add_row(
            {QString::fromStdString(found.path),
             QString::fromUtf8(found.time.data(), static_cast<qsizetype>(found.time.size()))});
}

void SearchFile::worker_ended() {
    switch (state_.load()) {
        case restart:
            start(name_);
            return;
        case closing:
            state_ = idle;
            // can_close now sees idle and lets this close through.
            close();
            return;
        default:
            state_ = idle;
    }
}

bool SearchFile::can_close() {
    if (state_ == idle) return true;
    // Refuses the close for now; worker_ended calls close() again once the worker has ended.
    state_ = closing;
    return false;
}

void SearchFile::restore_row(int row) {
    // Rows index results_ directly, since add_result appends to results_ and the table in the same
    // order.
    if (row < 0 || row >= static_cast<int>(results_.size()) || !restore) return;
    restore(QString::fromStdString(results_[static_cast<size_t>(row)].path));
}

void SearchFile::context_menu(const QPoint& position) {
    QTreeWidget* list = table_->tree();
    QTreeWidgetItem* item = list->itemAt(position);
    if (!item) return;
    const int row = list->indexOfTopLevelItem(item);
    QMenu menu(list);
    QAction* restore_action =
        menu.addAction(QCoreApplication::translate("SearchFileDialog", "Restore"));
    if (menu.exec(list->viewport()->mapToGlobal(position)) == restore_action) restore_row(row);
}

// If the layout does not yield a SearchFile, there is nothing to run.
void run_search_dialog(QWidget* parent, std::function<void(const QString& path)> restore) {
    const LayoutDialog loaded = load_layout_dialog(u"layouts/search_file.xml", parent);
    auto* dialog = loaded.as<SearchFile>();
    if (!dialog) return;
    dialog->restore = std::move(restore);
    focus_on_show(dialog->find(u"filename"));
    dialog->run_modal();
}

}  // namespace app
