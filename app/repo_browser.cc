/*
 * Browses a repository's backups in a two-pane dialog. The GUI thread only queues Requests; one
 * worker thread opens the repository, carries them out in order and posts the results back with
 * queued calls to insert_devices, insert_folders or show_entries. items_ ties each tree item to
 * its kind, node and path, rows_ ties each list row to what a restore needs, and a generation
 * number drops listings for a selection already left. open_as_folder runs the command-line
 * program's mount in a child process that the destructor ends.
 */
#include "app/repo_browser.h"

#include <unistd.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include "src/base/exception.h"
#include "src/browse/browse.h"
#include "src/config/installation_identity.h"
#include "src/platform/report.h"
#include "src/repository/repository.h"

namespace app {
namespace {

constexpr int kTreeWidth = 400;

QString utf8(const rtl::U8String& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Seconds since the epoch, shown in local time down to the second.
QString time_text(int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The text after the last slash, or the whole path when it has none.
QString file_name(const QString& path) {
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash < 0 ? path : path.mid(slash + 1);
}

}  // namespace

RepoBrowser::RepoBrowser(RestoreEntry restore, QWidget* parent)
    : QDialog(parent), restore_(std::move(restore)) {
    // The widgets are built first because results are inserted into them, and the load is queued
    // before the worker starts so the worker finds it waiting.
    build();
    queue({Request::load, nullptr, {}});
    worker_ = std::thread([this] { work(); });
}

RepoBrowser::~RepoBrowser() {
    if (mount_ && mount_->state() != QProcess::NotRunning) {
        mount_->terminate();  // SIGTERM unmounts; a kill would leave the mount point broken
        mount_->waitForFinished(10000);
    }
    {
        std::lock_guard lock(mutex_);
        // Pending requests are dropped; a request already being performed finishes before join
        // returns.
        running_ = false;
        requests_.clear();
    }
    wake_.notify_all();
    worker_.join();
}

void RepoBrowser::build() {
    setWindowTitle(tr("Repository browser"));
    setSizeGripEnabled(true);
    // A bare X session names no icon theme (or only the base one): use a
    // common one, so that entries still show their kind.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == u"hicolor")
        QIcon::setThemeName(QStringLiteral("Adwaita"));
    // Theme icons with style fallbacks, used for folders and links in both panes.
    folder_icon_ =
        QIcon::fromTheme(QStringLiteral("folder"), style()->standardIcon(QStyle::SP_DirIcon));
    link_icon_ = QIcon::fromTheme(QStringLiteral("inode-symlink"),
                                  style()->standardIcon(QStyle::SP_FileLinkIcon));

    tree_ = new QTreeWidget(this);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    list_ = new QTreeWidget(this);
    // The list has no tree decoration: it holds one flat level of rows whose indexes match rows_.
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setAlternatingRowColors(true);
    list_->setHeaderLabels({tr("Name"), tr("Modified"), tr("Size")});
    list_->headerItem()->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    list_->setColumnWidth(0, 320);
    list_->setColumnWidth(1, 160);
    list_->setColumnWidth(2, 120);
    // A right-click opens context_menu, which offers Restore for the row under the cursor.
    list_->setContextMenuPolicy(Qt::CustomContextMenu);

    auto* splitter = new QSplitter(this);
    splitter->addWidget(tree_);
    splitter->addWidget(list_);
    // The list takes any extra width when the dialog grows.
    splitter->setStretchFactor(1, 1);
    splitter->setSizes({kTreeWidth, 620});
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(splitter);
    auto* open_folder = new QPushButton(tr("Open as folder"), this);
    open_folder->setToolTip(tr("Every version as a read-only folder in the file manager"));
    layout->addWidget(open_folder, 0, Qt::AlignRight);
    connect(open_folder, &QPushButton::clicked, this, &RepoBrowser::open_as_folder);
    resize(1040, 600);

    connect(tree_, &QTreeWidget::itemSelectionChanged, this, &RepoBrowser::selection_changed);
    connect(tree_, &QTreeWidget::itemExpanded, this, &RepoBrowser::item_expanded);
    connect(list_, &QTreeWidget::customContextMenuRequested, this, &RepoBrowser::context_menu);
}

void RepoBrowser::queue(Request request) {
    // Counted before the push, so the request is counted for as long as it sits in the queue.
    ++outstanding_;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
    }
    wake_.notify_one();
}

void RepoBrowser::work() {
    for (;;) {
        Request request;
        {
            std::unique_lock lock(mutex_);
            // Sleeps until a request arrives or the destructor clears running_; stopping wins over
            // requests still queued.
            wake_.wait(lock, [this] { return !running_ || !requests_.empty(); });
            if (!running_) return;
            request = std::move(requests_.front());
            requests_.pop_front();
        }
        try {
            // Opened per batch of requests: a reader shares the folder, it
            // does not keep it from the command line or a task while idle.
            if (!repo_) repo_ = backup::open_repository("", true);
            perform(request);
        } catch (const std::exception& e) {
            // Reported as an internal error; the dialog stays open.
            backup::report_bug(__FILE__, __LINE__, e.what());
        }
        bool more = false;
        {
            // Peeking at the queue under the lock decides whether the repository stays open for
            // the next request.
            std::lock_guard lock(mutex_);
            more = !requests_.empty();
        }
        if (!more) repo_.reset();  // idle holds nothing
        // Decremented only after the repository was released when the queue was empty, so a zero
        // count means the worker holds nothing.
        --outstanding_;
    }
}

void RepoBrowser::perform(const Request& request) {
    switch (request.type) {
        case Request::load:
            load();
            return;
        case Request::expand: {
            // Children are read on the worker; the tree item pointer only travels along to name
            // where insert_folders adds them.
            const backup::NodeList children = repo_->children_of(request.node);
            QTreeWidgetItem* item = request.item;
            QMetaObject::invokeMethod(
                this, [this, item, children] { insert_folders(item, children); },
                Qt::QueuedConnection);
            return;
        }
        case Request::show: {
            backup::NodeList entries;
            // A folder lists its entries; a file version is shown as its one node with its size
            // filled in.
            if (request.node.type == backup::kNodeDir) {
                entries = backup::folder_entries(*repo_, request.node);
            } else {
                entries.push_back(request.node);
                repo_->fill_sizes(entries);
            }
            // A link shows where it points; its target is its content.
            LinkTargets targets;
            for (const backup::Node& entry : entries)
                if (entry.type == backup::kNodeSymlink)
                    if (const auto target = backup::link_target(*repo_, entry))
                        targets[std::string(entry.name)] = *target;
            // The request's generation travels with the result so that show_entries can tell
            // whether the selection has changed since.
            const uint64_t generation = request.generation;
            QMetaObject::invokeMethod(
                this,
                [this, generation, entries, targets] {
                    show_entries(generation, entries, targets);
                },
                Qt::QueuedConnection);
            return;
        }
    }
}

void RepoBrowser::load() {
    const rtl::U8String me = backup::installation_identity().machine;
    std::vector<rtl::U8String> devices{me};
    if (me == "0") {  // the administering installation sees every device
        backup::DeviceList listed;
        // Reported like any failure of the browser's worker, not shown as "no others".
        STOWBOX_RAISE_FAILED(repo_->list_devices(listed),
                             "cannot list the devices of " + repo_->locator());
        for (const rtl::U8String& device : listed)
            if (std::find(devices.begin(), devices.end(), device) == devices.end())
                devices.push_back(device);
    }
    std::vector<DeviceBackups> found;
    for (const rtl::U8String& device : devices) {
        // Every backup the repository hands to the callback for the device is kept, with its root,
        // time and path.
        DeviceBackups entry{device, {}};
        repo_->for_each_backup(device, [&](backup::BackupInfo& info) {
            entry.backups.push_back(info);
            return true;
        });
        // The roots' sizes, so that a file's versions compare by size too.
        backup::NodeList roots;
        // roots runs parallel to entry.backups, so after one fill_sizes call each size is copied
        // back in the same order.
        for (const backup::BackupInfo& info : entry.backups) roots.push_back(info.root);
        repo_->fill_sizes(roots);
        auto root = roots.begin();
        for (backup::BackupInfo& info : entry.backups) info.root.size = (root++)->size;
        found.push_back(std::move(entry));
    }
    // The device list is copied into the queued call and inserted into the tree on the GUI thread.
    QMetaObject::invokeMethod(
        this, [this, found] { insert_devices(found); }, Qt::QueuedConnection);
}

QTreeWidgetItem* RepoBrowser::add_item(QTreeWidgetItem* parent, const QString& text,
                                       const QIcon& icon, ItemData data) {
    // Without a parent the item becomes a top-level tree entry.
    auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(tree_);
    item->setText(0, text);
    item->setIcon(0, icon);
    // Folders show an expander before their children are loaded, so that expanding them reaches
    // item_expanded.
    if (data.node.type == backup::kNodeDir)
        item->setChildIndicatorPolicy(QTreeWidgetItem::ShowIndicator);
    items_.emplace(item, std::move(data));
    return item;
}

void RepoBrowser::insert_devices(const std::vector<DeviceBackups>& devices) {
    const rtl::U8String me = backup::installation_identity().machine;
    const QIcon app_icon = windowIcon();
    for (const DeviceBackups& device : devices) {
        // This installation's own device is named "My backups", any other by its identifier.
        const QString name =
            device.device == me ? tr("My backups") : tr("Backups of %1").arg(utf8(device.device));
        QTreeWidgetItem* root = add_item(nullptr, name, app_icon, {Kind::device, {}, {}});
        // Backups of one source path gather under one item per device.
        std::map<QString, QTreeWidgetItem*> sources;
        for (const backup::BackupInfo& info : device.backups) {
            const QString path = utf8(info.path);
            QTreeWidgetItem*& source = sources[path];
            if (!source) source = add_item(root, path, folder_icon_, {Kind::source, {}, path});
            // Versions with the same time text under a source are listed once; the first one met
            // stays.
            bool known = false;
            for (int i = 0; i < source->childCount(); ++i)
                known = known || source->child(i)->text(0) == utf8(info.time);
            if (!known)
                add_item(source, utf8(info.time), icon_for(info.root),
                         {Kind::version, info.root, path});
        }
        root->setExpanded(true);
    }
}

void RepoBrowser::item_expanded(QTreeWidgetItem* item) {
    const auto it = items_.find(item);
    // Only items whose node is a folder load, each on its first expansion only; loaded_ is set
    // before the request goes, so repeated expansions queue it once.
    if (it == items_.end() || it->second.node.type != backup::kNodeDir || loaded_[item]) return;
    loaded_[item] = true;
    queue({Request::expand, item, it->second.node});
}

void RepoBrowser::insert_folders(QTreeWidgetItem* parent, const backup::NodeList& children) {
    const auto it = items_.find(parent);
    if (it == items_.end()) return;
    const QString base = it->second.path;
    bool any = false;
    for (const backup::Node& child : children) {
        // Only subfolders go into the tree; files appear in the list when their folder is
        // selected.
        if (child.type != backup::kNodeDir) continue;
        const QString name = utf8(child.name);
        // Paths grow by the folder name, e.g. "/home/docs" and "notes" give "/home/docs/notes".
        add_item(parent, name, folder_icon_, {Kind::folder, child, base + u'/' + name});
        any = true;
    }
    // A folder without subfolders loses the expander it was given in add_item.
    if (!any) parent->setChildIndicatorPolicy(QTreeWidgetItem::DontShowIndicator);
}

void RepoBrowser::selection_changed() {
    // Clearing rows_ together with the list keeps row indexes and rows_ in step.
    list_->clear();
    rows_.clear();
    // Any listing still on its way for the old selection now fails the generation check in
    // show_entries.
    ++shown_generation_;
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    QTreeWidgetItem* item = selected.front();
    const auto it = items_.find(item);
    if (it == items_.end()) return;
    const ItemData& data = it->second;
    // A source is listed at once from its own version items, without the worker.
    if (data.kind == Kind::source) {
        // Each version side by side: when it was taken, its time and size.
        for (int i = 0; i < item->childCount(); ++i) {
            const ItemData& version = items_.at(item->child(i));
            add_row(item->child(i)->text(0), version.node, data.path, {});
        }
    } else if (data.kind == Kind::version || data.kind == Kind::folder) {
        queue({Request::show, item, data.node, shown_generation_});
    }
}

void RepoBrowser::show_entries(uint64_t generation, const backup::NodeList& entries,
                               const LinkTargets& targets) {
    if (generation != shown_generation_) return;  // the selection moved on meanwhile
    const QList<QTreeWidgetItem*> selected = tree_->selectedItems();
    if (selected.isEmpty()) return;
    const ItemData& data = items_.at(selected.front());
    for (const backup::Node& entry : entries) {
        const auto target = targets.find(std::string(entry.name));
        // A link whose target was not found on the worker shows "?"; other entries show no arrow.
        const QString link = entry.type != backup::kNodeSymlink ? QString()
                             : target == targets.end()        ? QStringLiteral("?")
                                                               : QString::fromStdString(target->second);
        // Inside a folder each entry's path adds its name; a file's version keeps the file's path
        // and shows its last component as the name.
        if (data.node.type == backup::kNodeDir)
            add_row(utf8(entry.name), entry, data.path + u'/' + utf8(entry.name), link);
        else
            add_row(file_name(data.path), entry, data.path, link);  // a version of one file
    }
}

void RepoBrowser::add_row(const QString& name, const backup::Node& node, const QString& path,
                          const QString& link_target) {
    auto* row = new QTreeWidgetItem(list_);
    row->setText(0, link_target.isEmpty() ? name : name + QStringLiteral(" -> ") + link_target);
    row->setIcon(0, icon_for(node));
    row->setText(1, time_text(node.mtime));
    // Sizes show only for files whose size is known; folders and links leave the column empty.
    if (node.type == backup::kNodeFile && node.size != backup::kUnknownSize)
        row->setText(2, QString::number(node.size));
    row->setTextAlignment(2, Qt::AlignRight | Qt::AlignVCenter);
    // Appended together with the list row, so a row's index in list_ is its index in rows_.
    rows_.push_back({node, path});
}

QString RepoBrowser::row_path(int row) const {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return {};
    return rows_[static_cast<size_t>(row)].path;
}

void RepoBrowser::restore_row(int row) {
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    const Row& chosen = rows_[static_cast<size_t>(row)];
    // Rows with no node, or a browser without a restore callback, cannot be restored.
    if (chosen.node.type == backup::kNodeNone || !restore_) return;
    const Row copy = chosen;  // the list may change while the restore runs
    restore_(this, copy.path, copy.node);
}

QString RepoBrowser::mount_folder() const {
    // XDG_RUNTIME_DIR is per user; without it the temporary folder gets the user id appended so
    // that users do not share a mount point.
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty()) return runtime + QStringLiteral("/stowbox-repository");
    return QDir::tempPath() + QStringLiteral("/stowbox-repository-%1").arg(getuid());
}

void RepoBrowser::open_as_folder() {
    const QString folder = mount_folder();
    // While a mount runs, another click only reopens the folder, and only once the mount has
    // reported it is ready.
    if (mount_ && mount_->state() != QProcess::NotRunning) {
        if (mounted_) QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
        return;
    }
    QString program = mount_program_;
    // With no program set, a stowbox-cli beside this executable is preferred over one found by
    // name.
    if (program.isEmpty()) {
        const QString beside =
            QCoreApplication::applicationDirPath() + QStringLiteral("/stowbox-cli");
        program = QFileInfo(beside).isExecutable() ? beside : QStringLiteral("stowbox-cli");
    }
    // The mount point must exist before the mount starts.
    QDir().mkpath(folder);
    // The previous process, which has ended, is replaced.
    delete mount_;
    mount_ = new QProcess(this);
    mounted_ = false;
    // Its one line on stdout says the folder is mounted.
    connect(mount_, &QProcess::readyReadStandardOutput, this, [this, folder] {
        mount_->readAllStandardOutput();
        // Later output is read and ignored, so the folder opens once per mount.
        if (mounted_) return;
        mounted_ = true;
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
    });
    connect(mount_, &QProcess::finished, this, [this](int code, QProcess::ExitStatus status) {
        mounted_ = false;
        // A failed or crashed mount shows what the program wrote to its standard error.
        if (code != 0 || status != QProcess::NormalExit)
            QMessageBox::warning(this, tr("Open as folder"),
                                 QString::fromLocal8Bit(mount_->readAllStandardError()));
    });
    // Runs "<program> mount <folder>"; the mount lasts while this process runs, and the destructor
    // ends it.
    mount_->start(program, {QStringLiteral("mount"), folder});
}

void RepoBrowser::context_menu(const QPoint& position) {
    QTreeWidgetItem* item = list_->itemAt(position);
    if (!item) return;
    // The list is flat, so the top-level index is the row's index into rows_.
    const int row = list_->indexOfTopLevelItem(item);
    QMenu menu(this);
    QAction* restore = menu.addAction(tr("Restore"));
    // The menu runs modally; Restore acts on the row under the cursor when the menu was opened.
    if (menu.exec(list_->viewport()->mapToGlobal(position)) == restore) restore_row(row);
}

QIcon RepoBrowser::icon_for(const backup::Node& node) {
    // Links get the link icon, and anything that is not a file gets the folder icon.
    if (node.type == backup::kNodeSymlink) return link_icon_;
    if (node.type != backup::kNodeFile) return folder_icon_;
    const QString name = utf8(node.name);
    const qsizetype dot = name.indexOf(u'.');
    // The extension starts after the first dot, e.g. "a.tar.gz" gives "tar.gz", and keys the icon
    // cache in lower case.
    const QString extension = dot < 0 ? QString() : name.mid(dot + 1).toLower();
    const auto cached = icons_.constFind(extension);
    if (cached != icons_.constEnd()) return cached.value();
    // The MIME type comes from the name alone; the theme's specific icon, then its generic one,
    // then the style's file icon are tried in turn.
    const QMimeType type = mime_types_.mimeTypeForFile(name, QMimeDatabase::MatchExtension);
    QIcon icon = QIcon::fromTheme(type.iconName());
    if (icon.isNull()) icon = QIcon::fromTheme(type.genericIconName());
    if (icon.isNull()) icon = style()->standardIcon(QStyle::SP_FileIcon);
    icons_.insert(extension, icon);
    return icon;
}

}  // namespace app
