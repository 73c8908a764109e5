// The repository browser: every backup of this installation's device (of
// every device on the administering installation) as a tree of devices,
// sources, versions and folders, the selected folder's entries on the right
// with icons from the desktop's theme, times and sizes. Selecting a source
// lists its versions with their times and sizes side by side. A right click
// restores one entry. The repository is read on a worker thread of the
// dialog's own, which takes requests from a queue, opens the repository for
// each batch of them and lets it go when the queue is empty, so an open
// browser keeps no other process waiting; the windows change on the GUI
// thread only. "Open as folder" mounts the repository with `stowbox-cli
// mount` under the runtime folder and opens it in the file manager; the
// mount ends with the browser.
#pragma once

#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QMimeDatabase>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "src/content/backup_info.h"
#include "src/content/node.h"
#include "src/content/repo.h"

class QProcess;
class QTreeWidget;
class QTreeWidgetItem;

namespace app {

class RepoBrowser : public QDialog {
    Q_OBJECT

  public:
    // `restore` gets the browser (the owner of what it shows), the full path
    // an entry was backed up from and its node.
    using RestoreEntry =
        std::function<void(QWidget* owner, const QString& path, const backup::Node& node)>;

    RepoBrowser(RestoreEntry restore, QWidget* parent);
    // Ends the worker after the request it is doing.
    ~RepoBrowser() override;

    QTreeWidget* tree() const { return tree_; }
    QTreeWidget* list() const { return list_; }
    // No request queued or under way, and the repository let go.
    bool idle() const { return outstanding_ == 0; }
    // Restores the entry of a row of the right-hand list; a row without a
    // node does nothing.
    void restore_row(int row);
    // Where a row's entry was backed up from.
    QString row_path(int row) const;
    // Mounts the repository on mount_folder() (once) and opens that folder.
    void open_as_folder();
    QString mount_folder() const;
    // The command-line program that mounts; default: the one beside this
    // program, else the one on PATH.
    void set_mount_program(const QString& program) { mount_program_ = program; }

  private:
    enum class Kind { device, source, version, folder };
    struct ItemData {
        Kind kind;
        backup::Node node;
        QString path;  // the full path the version or folder was backed up from
    };
    struct Request {
        enum Type { load, expand, show } type;
        QTreeWidgetItem* item;  // handed back to the GUI thread, never read here
        backup::Node node;
        uint64_t generation = 0;
    };
    struct Row {
        backup::Node node;
        QString path;
    };
    struct DeviceBackups {
        rtl::U8String device;
        std::vector<backup::BackupInfo> backups;
    };

    void build();
    void queue(Request request);
    void work();
    void perform(const Request& request);
    void load();
    void insert_devices(const std::vector<DeviceBackups>& devices);
    QTreeWidgetItem* add_item(QTreeWidgetItem* parent, const QString& text, const QIcon& icon,
                              ItemData data);
    void insert_folders(QTreeWidgetItem* parent, const backup::NodeList& children);
    // Entry name -> where the link points, for the links among entries.
    using LinkTargets = std::map<std::string, std::string>;
    void show_entries(uint64_t generation, const backup::NodeList& entries,
                      const LinkTargets& targets);
    void selection_changed();
    void item_expanded(QTreeWidgetItem* item);
    // A link's row reads "name -> target".
    void add_row(const QString& name, const backup::Node& node, const QString& path,
                 const QString& link_target);
    void context_menu(const QPoint& position);
    QIcon icon_for(const backup::Node& node);

    RestoreEntry restore_;
    QTreeWidget* tree_;
    QTreeWidget* list_;
    QIcon folder_icon_;
    QIcon link_icon_;
    QMimeDatabase mime_types_;
    QHash<QString, QIcon> icons_;  // by the name's extension
    std::map<QTreeWidgetItem*, ItemData> items_;
    std::map<QTreeWidgetItem*, bool> loaded_;  // folders whose children were asked for
    std::vector<Row> rows_;
    uint64_t shown_generation_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Request> requests_;
    bool running_ = true;
    std::atomic<int> outstanding_{0};
    backup::RepoPtr repo_;  // worker thread only; open while requests are at hand
    std::thread worker_;
    QString mount_program_;
    QProcess* mount_ = nullptr;
    bool mounted_ = false;
};

}  // namespace app
