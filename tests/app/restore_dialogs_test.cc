// Getting data back: the restore dialog's versions and refusals, the
// browser's tree and lists, and restores of a chosen file version and of a
// folder to a chosen place, compared byte for byte.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QDateTime>
#include <QMessageBox>
#include <QMouseEvent>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>

#include "app/layout_dialog.h"
#include "app/progress_dialog.h"
#include "app/recover_dialog.h"
#include "app/restore_target.h"
#include "app/repo_browser.h"
#include "app/select_path_dialog.h"
#include "app/shell_dialogs.h"
#include "src/repository/repository.h"
#include "src/config/installation_identity.h"
#include "src/browse/browse.h"
#include "tests/app/app_env.h"
#include "tests/app/stored_backups.h"
#include "ui/edit_browse.h"
#include "ui/list_box.h"

namespace {

namespace fs = std::filesystem;

// Two versions of a folder "docs" (report.txt changes, sub/deep.txt stays)
// and of a single file "notes.txt".
class RestoreTest : public ::testing::Test {
  protected:
    // Two rounds of backups of both sources: the first stamped with a fixed old time, the second
    // with noon two days ago. This order puts the first version at index 0 and the second at index
    // 1 in every list read below.
    void SetUp() override {
        write_version("first report", "first note", 1000000000);
        stored.back_up(docs, "first", "2020-01-01 10:00:00");
        stored.back_up(notes, "", "2020-01-01 10:00:00");
        // The second round changes both files' sizes: report.txt goes from 12 to 17 bytes and
        // notes.txt from 10 to 19, the sizes the browser's size column is checked against.
        write_version("the second report", "second note, longer", 1100000000);
        stored.back_up(docs, "second", two_days_ago);
        stored.back_up(notes, "", two_days_ago);
    }

    // Writes one version's contents, then sets the modification time of report.txt and notes.txt
    // to mtime seconds since the epoch; deep.txt gets the same text both times and keeps the time
    // its write left.
    void write_version(const std::string& report, const std::string& note, long mtime) {
        // from_time_t makes a system clock point of the seconds, and from_sys carries it to the
        // file clock that last_write_time takes.
        const auto when =
            fs::file_time_type::clock::from_sys(std::chrono::system_clock::from_time_t(mtime));
        app_test::write_file(docs + "/report.txt", report);
        // Set after the write, since the write itself leaves the current time on the file.
        fs::last_write_time(docs + "/report.txt", when);
        app_test::write_file(docs + "/sub/deep.txt", "deep content");
        app_test::write_file(notes, note);
        fs::last_write_time(notes, when);
    }

    // Keeps the leading ten characters of the time two days back, its day, and pins the hour to
    // noon, so the stamp lands on that day whatever hour the test runs.
    static std::string noon_two_days_ago() {
        return app_test::time_ago(2 * 86400).substr(0, 10) + " 12:00:00";
    }

    // Declared first: members are initialised in declaration order, and the ones below call
    // repo.scratch().
    app_test::RepoFixture repo;
    app_test::StoredBackups stored;
    const std::string docs = repo.scratch().file("docs");
    const std::string notes = repo.scratch().file("notes.txt");
    const std::string two_days_ago = noon_two_days_ago();
    const std::string target = repo.scratch().file("restored");
};

// Text of the child box with the given name inside one row of the version list.
QString label_text(ui::Box& item, const char16_t* name) {
    return item.find(name)->text();
}

// Clicks row index as the mouse would: finds that row's rectangle by counting children, then sends
// a left-button press at its centre to the list's client widget. The rows must be laid out first,
// and an index past the last row leaves the point at (0,0).
void press(ui::ListBox& list, int index) {
    int i = 0;
    QPoint centre;
    list.for_each_child([&](ui::Box& item) {
        if (i++ == index) centre = item.rect().center();
    });
    QMouseEvent event(QEvent::MouseButtonPress, QPointF(centre), QPointF(centre), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(list.client_widget(), &event);
}

TEST_F(RestoreTest, TheRestoreDialogRestoresTheChosenVersion) {
    const app::LayoutDialog loaded =
        app::load_layout_dialog(u"layouts/recover_dialog.xml", nullptr);
    auto* dialog = loaded.as<app::Recover>();
    ASSERT_TRUE(dialog);
    QStringList messages;
    dialog->inform = [&](const QString& text) { messages << text; };
    const QString report = QString::fromStdString(docs + "/report.txt");
    // report.txt lies inside the backed-up folder docs, so its versions come from the folder's two
    // backups.
    dialog->list_versions(report);
    dialog->layout_window();

    ASSERT_EQ(dialog->versions().size(), 2u);
    std::vector<ui::Box*> items;
    dialog->history()->for_each_child([&](ui::Box& item) { items.push_back(&item); });
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(label_text(*items[0], u"time"), "2020-01-01 10:00:00") << "too old for a suffix";
    EXPECT_EQ(label_text(*items[0], u"log"), "first");
    EXPECT_EQ(label_text(*items[1], u"time"),
              QString::fromStdString(two_days_ago) + " (the day before yesterday)");
    EXPECT_EQ(label_text(*items[1], u"log"), "second");
    EXPECT_EQ(dialog->target()->text(), QString::fromStdString(docs))
        << "the folder the data came from: accepted, the file goes back in its place";
    EXPECT_TRUE(dialog->target()->disabled());

    // With nothing selected validate refuses and reports through the inform hook set above.
    EXPECT_FALSE(dialog->validate());
    EXPECT_EQ(messages, QStringList{"No version to restore was chosen"});

    press(*dialog->history(), 0);
    EXPECT_EQ(dialog->history()->selected(), 0);
    EXPECT_FALSE(dialog->target()->disabled());
    EXPECT_EQ(dialog->target()->mode(), ui::PickMode::folder) << "a file goes into a folder";
    // A text of only a space is refused as no folder at all.
    dialog->target()->set_text(" ");
    messages.clear();
    EXPECT_FALSE(dialog->validate());
    EXPECT_EQ(messages, QStringList{"No folder to restore to was chosen"});

    // As `stowbox-cli restore --to TARGET`: TARGET/<name>.
    fs::create_directories(target);
    // The trailing slash is dropped: the destination is the chosen folder plus the file's own
    // name.
    dialog->target()->set_text(QString::fromStdString(target + "/"));
    ASSERT_TRUE(dialog->validate());
    EXPECT_EQ(dialog->destination().toStdString(), target + "/report.txt");
    // Restores the chosen node to the destination through the progress dialog; the content read
    // back is the first version's, the row pressed above.
    app::ProgressDialog progress(
        "Restoring", std::make_unique<backup::RecoverTask>(dialog->destination().toStdString(),
                                                           dialog->chosen()));
    EXPECT_EQ(progress.run(), backup::ok);
    EXPECT_EQ(app_test::read_file(target + "/report.txt"), "first report");
}

TEST_F(RestoreTest, AFolderVersionAsksForAFolder) {
    const app::LayoutDialog loaded =
        app::load_layout_dialog(u"layouts/recover_dialog.xml", nullptr);
    auto* dialog = loaded.as<app::Recover>();
    ASSERT_TRUE(dialog);
    dialog->list_versions(QString::fromStdString(docs));
    dialog->layout_window();
    press(*dialog->history(), 1);
    EXPECT_EQ(dialog->target()->mode(), ui::PickMode::folder);

    // A path with no backups leaves the list empty instead of keeping the previous path's
    // versions.
    dialog->list_versions("/never/backed/up");
    EXPECT_TRUE(dialog->versions().empty());
}

TEST(RestoreTarget, TheChosenFolderReceivesTheEntryUnderItsName) {
    const struct {
        QString folder, source, destination;
    } cases[] = {
        {"/restore", "/home/ann/docs", "/restore/docs"},
        {"/restore/", "/home/ann/docs/", "/restore/docs"},
        {"/", "/a", "/a"},
        {"/home/ann", "/home/ann/report.txt", "/home/ann/report.txt"},  // back in its place
    };
    // Trailing slashes on either side are ignored, the root folder gives no doubled slash, and a
    // file restored into its own parent lands back at its original path.
    for (const auto& c : cases)
        EXPECT_EQ(app::restore_destination(c.folder, c.source), c.destination)
            << c.folder.toStdString() << " " << c.source.toStdString();
    // The proposed folder is the source's parent, with or without a trailing slash, and the root
    // for an entry right under it.
    EXPECT_EQ(app::proposed_restore_folder("/home/ann/docs"), "/home/ann");
    EXPECT_EQ(app::proposed_restore_folder("/home/ann/docs/"), "/home/ann");
    EXPECT_EQ(app::proposed_restore_folder("/docs"), "/");
}

TEST_F(RestoreTest, AWholeTaskRestoreShowsItsEndAndAnswersWithItsStatus) {
    app::DesktopDialogs shell;
    QStringList ends;
    shell.restored = [&](QWidget*, const QString& path, const QString& destination) {
        ends << path + " -> " + destination;
    };
    const QString source = QString::fromStdString(docs);
    // The person's part: the newest version, into the target folder.
    shell.choose_restore = [&](QWidget*, const QString& path) {
        const backup::RepoPtr repo = backup::open_repository("", true);
        const auto versions = backup::versions_of(*repo, backup::installation_identity().machine,
                                                  rtl::U8String(path.toStdString()));
        return std::make_unique<backup::RecoverTask>(
            app::restore_destination(QString::fromStdString(target), path).toStdString(),
            versions.back().root);
    };
    const app::HandOffAnswer done = shell.restore_path(nullptr, source);
    EXPECT_EQ(done.exit_code, 0) << done.words.toStdString();
    EXPECT_EQ(app_test::read_file(target + "/docs/report.txt"), "the second report");
    EXPECT_EQ(ends, QStringList{source + " -> " + QString::fromStdString(target) + "/docs"});

    // A chooser returning no task means the dialog was closed: the answer is exit code 130 and the
    // restored hook is not called.
    shell.choose_restore = [](QWidget*, const QString&) { return nullptr; };  // closed
    const app::HandOffAnswer declined = shell.restore_path(nullptr, source);
    EXPECT_EQ(declined.exit_code, 130);
    EXPECT_EQ(ends.size(), 1) << "nothing restored, nothing said";
}

class BrowserTest : public RestoreTest {
  protected:
    void SetUp() override {
        RestoreTest::SetUp();
        open_browser();
    }
    // The browser's restore hook only records the path and node it was given, so the tests see
    // what would be restored without restoring anything; the first load is awaited here.
    void open_browser() {
        browser = std::make_unique<app::RepoBrowser>(
            [this](QWidget*, const QString& path, const backup::Node& node) {
                restored.emplace_back(path, node);
            },
            nullptr);
        ASSERT_TRUE(settle());
    }
    // Waits until the browser reports idle, then runs pending events so updates still queued reach
    // the widgets before the test reads them; returns whether idle came in time.
    bool settle() {
        const bool done = app_test::wait_until([&] { return browser->idle(); });
        QCoreApplication::processEvents();
        return done;
    }
    // Finds a source row by its full path under the first top-level item; null when there is no
    // such row or no top-level item.
    QTreeWidgetItem* source(const std::string& path) {
        QTreeWidgetItem* mine = browser->tree()->topLevelItem(0);
        for (int i = 0; mine && i < mine->childCount(); ++i)
            if (mine->child(i)->text(0).toStdString() == path) return mine->child(i);
        return nullptr;
    }
    QStringList column(int c) {
        QStringList texts;
        for (int i = 0; i < browser->list()->topLevelItemCount(); ++i)
            texts << browser->list()->topLevelItem(i)->text(c);
        return texts;
    }
    // Selecting a tree item makes the browser fill the list pane; the wait lets that finish.
    void select(QTreeWidgetItem* item) {
        browser->tree()->setCurrentItem(item);
        ASSERT_TRUE(settle());
    }

    std::unique_ptr<app::RepoBrowser> browser;
    std::vector<std::pair<QString, backup::Node>> restored;
};

TEST_F(BrowserTest, ShowsSourcesVersionsAndFolders) {
    ASSERT_EQ(browser->tree()->topLevelItemCount(), 1) << "this installation's device only";
    EXPECT_EQ(browser->tree()->topLevelItem(0)->text(0), "My backups");
    QTreeWidgetItem* docs_item = source(docs);
    ASSERT_TRUE(docs_item);
    ASSERT_EQ(docs_item->childCount(), 2);
    EXPECT_EQ(docs_item->child(0)->text(0), "2020-01-01 10:00:00");

    // A file's versions side by side: their times and sizes.
    select(source(notes));
    EXPECT_EQ(column(0),
              (QStringList{"2020-01-01 10:00:00", QString::fromStdString(two_days_ago)}));
    // Sizes in bytes of notes.txt: 10 in the first version, 19 in the second.
    EXPECT_EQ(column(2), (QStringList{"10", "19"}));
    // The second column is the modification time set in write_version, shown in local time in this
    // format.
    EXPECT_EQ(column(1)[0],
              QDateTime::fromSecsSinceEpoch(1000000000).toString("yyyy-MM-dd HH:mm:ss"));

    // A folder version lists its entries; expanding it shows its folders.
    select(docs_item->child(1));
    EXPECT_EQ(column(0), (QStringList{"report.txt", "sub"}));
    EXPECT_EQ(column(2), (QStringList{"17", ""}));
    // Subfolders appear only after expansion and the browser's read, hence the settle; report.txt,
    // a file, gets no tree row.
    docs_item->child(1)->setExpanded(true);
    ASSERT_TRUE(settle());
    ASSERT_EQ(docs_item->child(1)->childCount(), 1);
    EXPECT_EQ(docs_item->child(1)->child(0)->text(0), "sub");

    select(docs_item->child(1)->child(0));
    EXPECT_EQ(column(0), QStringList{"deep.txt"});
    // Restoring a row hands the hook the entry's original full path and its node, here a file.
    browser->restore_row(0);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].first.toStdString(), docs + "/sub/deep.txt");
    EXPECT_EQ(restored[0].second.type, backup::kNodeFile);
}

TEST_F(BrowserTest, ALinkShowsWhereItPointsAndIsNoFolder) {
    // A new source holding a file and a relative link to docs/sub, backed up once; the browser is
    // opened again so its tree holds the new source.
    const std::string linked = repo.scratch().file("linked");
    app_test::write_file(linked + "/a.txt", "a");
    fs::create_directory_symlink("../docs/sub", linked + "/to-sub");
    stored.back_up(linked, "", "2020-02-01 10:00:00");
    open_browser();
    ASSERT_TRUE(source(linked));
    QTreeWidgetItem* version = source(linked)->child(0);
    select(version);
    EXPECT_EQ(column(0), (QStringList{"a.txt", "to-sub -> ../docs/sub"}));
    // The link row's icon must differ from the version row's, compared by pixmap cache key.
    EXPECT_NE(browser->list()->topLevelItem(1)->icon(0).cacheKey(), version->icon(0).cacheKey())
        << "not drawn as a folder";
    version->setExpanded(true);
    ASSERT_TRUE(settle());
    EXPECT_EQ(version->childCount(), 0) << "nothing to descend into";
    browser->restore_row(1);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].first.toStdString(), linked + "/to-sub") << "the link itself";
    EXPECT_EQ(restored[0].second.type, backup::kNodeSymlink);
}

// Whether another process could take the repository folder now, as the
// command line does when it opens it.
bool another_process_gets(const std::string& folder) {
    // The child opens the lock file in the repository folder and asks for an exclusive flock
    // without blocking; its exit status says whether it got it. A missing lock file, a failed fork
    // or a failed wait all count as not getting it.
    const std::string lock = folder + "/lock";
    const pid_t child = fork();
    if (child == 0) {
        const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
        // _exit leaves at once, skipping the exit handlers and destructors the child copied from
        // the test process.
        _exit(fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(BrowserTest, AnOpenBrowserHoldsTheRepositoryOnlyWhileItReads) {
    {
        // The repository opened here holds its lock until the end of the block, and the child must
        // find it taken.
        const backup::RepoPtr held = backup::open_repository("", true);
        EXPECT_FALSE(another_process_gets(repo.folder())) << "the check sees a holder";
    }
    EXPECT_TRUE(another_process_gets(repo.folder()));  // loaded, idle
    QTreeWidgetItem* version = source(docs)->child(1);
    select(version);
    // Listing a version and expanding it both read the repository; once settled the lock is free
    // again.
    version->setExpanded(true);
    ASSERT_TRUE(settle());
    EXPECT_TRUE(another_process_gets(repo.folder()));
    // Opened again for the next request, it reads as before.
    select(version->child(0));
    EXPECT_EQ(column(0), QStringList{"deep.txt"});
    EXPECT_TRUE(another_process_gets(repo.folder()));
}

// Restore of a folder entry: the browser's hook gives the path, and restore_entry asks for a
// destination folder and restores the entry under its own name inside it.
TEST_F(BrowserTest, AFolderIsRestoredIntoTheChosenFolderAndTheEndIsShown) {
    QTreeWidgetItem* version = source(docs)->child(0);
    select(version);
    ASSERT_EQ(column(0), (QStringList{"report.txt", "sub"}));
    browser->restore_row(1);
    ASSERT_EQ(restored.size(), 1u);
    EXPECT_EQ(restored[0].first.toStdString(), docs + "/sub");

    // The person's part: the folder typed into the path dialog.
    const QString chosen = QString::fromStdString(target + "/copies");
    QString proposed;
    // The path dialog is modal, so the test acts from a timer firing every 20 ms inside the modal
    // loop: it notes the proposed folder, types the chosen one and accepts, and rejects any
    // message box that comes up.
    QTimer person;
    QObject::connect(&person, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (auto* ask = qobject_cast<app::SelectPathDialog*>(modal)) {
            proposed = ask->path();
            ask->set_path(chosen);
            ask->accept();
        } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            box->reject();
        }
    });
    person.start(20);
    app::DesktopDialogs shell;
    QStringList ends;
    shell.restored = [&](QWidget*, const QString& path, const QString& destination) {
        ends << path + " -> " + destination;
    };
    // Returns only after the dialog is answered; the checks below read the restored file straight
    // after.
    shell.restore_entry(browser.get(), restored[0].first, restored[0].second);
    EXPECT_EQ(proposed.toStdString(), docs) << "the folder it came from";
    EXPECT_EQ(app_test::read_file(target + "/copies/sub/deep.txt"), "deep content");
    // The end is reported with the chosen folder plus the entry's name.
    EXPECT_EQ(ends, QStringList{restored[0].first + " -> " + chosen + "/sub"});
}

}  // namespace
