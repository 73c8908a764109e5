// The new backup dialog's refusals and interval choice, the backup note, and
// the layout texts in the reader's language.
#include <gtest/gtest.h>

#include <QAbstractButton>

#include "app/backup_dialog.h"
#include "app/backup_note.h"
#include "app/layout_dialog.h"
#include "tests/app/app_env.h"
#include "tests/app/stored_backups.h"
#include "ui/buttons.h"
#include "ui/edit_browse.h"

namespace {

class BackupDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Fixture members are constructed before SetUp runs, so `repo` already exists here and the
        // loaded dialog sees its repository as the default one, which the self-backup refusal
        // below depends on.
        loaded = app::load_layout_dialog(u"layouts/backup_info.xml", nullptr);
        dialog = loaded.as<app::Backup>();
        // A fatal failure inside SetUp skips the test body, so no test goes on to use a null
        // `dialog`.
        ASSERT_TRUE(dialog) << "the layout's root is the program class Backup";
        // Refusals go into `messages` instead of a shown message box, so a test can check exactly
        // which words one validation produced.
        dialog->inform = [this](const QString& text) { messages << text; };
    }

    // Writes the path field as typing would; validate() and path() read the path from this field.
    void set_path(const QString& path) { dialog->find(u"path")->set_text(path); }
    // The cast assumes the named element is a radio; clicking it goes through its group, which the
    // one-checked count in the interval test relies on.
    void check(const char16_t* radio) { static_cast<ui::Radio*>(dialog->find(radio))->click(); }

    app_test::RepoFixture repo;
    app::LayoutDialog loaded;
    app::Backup* dialog = nullptr;
    QStringList messages;
};

TEST_F(BackupDialogTest, RefusesWhatCannotBeBackedUpAndKeepsTheInput) {
    const QString repo_folder = QString::fromStdString(repo.folder());
    const QString a_file = QString::fromStdString(repo.scratch().file("plain"));
    // Making this a real file lets the "/inside" case fail with the file system's own error about
    // using a file as a folder.
    app_test::write_file(a_file.toStdString(), "x");
    const struct {
        QString path;
        QString message;
    } cases[] = {
        {"", "No path to back up was chosen"},
        {" \t\n", "No path to back up was chosen"},
        {repo_folder, "The repository cannot back itself up"},
        {repo_folder + "/packs/../sub", "The repository cannot back itself up"},
        {"relative/folder", "An absolute path is required"},
        // The file system's own reason: a file where a folder is needed.
        {a_file + "/inside", "Path error: Not a directory"},
        {"/" + QString(5000, u'x'), "Path error: File name too long"},
    };
    // `messages` is cleared for each case, so comparing the whole list proves that each refusal
    // produced exactly one message.
    for (const auto& c : cases) {
        messages.clear();
        set_path(c.path);
        EXPECT_FALSE(dialog->validate()) << c.path.toStdString();
        EXPECT_EQ(messages, QStringList{c.message}) << c.path.toStdString();
        // For the blank case this means the tab and newline stay in the field, even though the
        // path counts as empty.
        EXPECT_EQ(dialog->find(u"path")->text(), c.path) << "the input stays";
    }
}

// A destination that does not exist yet is accepted; path() comes back without the surrounding
// spaces and the trailing slash.
TEST_F(BackupDialogTest, APathThatDoesNotExistYetIsAccepted) {
    set_path("  /media/usb/later/  ");
    EXPECT_TRUE(dialog->validate());
    EXPECT_EQ(dialog->path(), "/media/usb/later");
    EXPECT_TRUE(messages.isEmpty());
}

TEST_F(BackupDialogTest, TheCheckedRadioChoosesTheInterval) {
    // The scratch folder exists and is not the repository, so validation passes and interval()
    // shows what the radios chose.
    set_path(QString::fromStdString(repo.scratch().path()));
    EXPECT_TRUE(dialog->validate());
    // 86400 seconds is one day, 3600 one hour; "manual" maps to a default-constructed Interval
    // with no period.
    EXPECT_EQ(dialog->interval(), backup::Task::Interval::every(86400)) << "every day by default";
    const struct {
        const char16_t* radio;
        backup::Task::Interval interval;
    } cases[] = {
        {u"hour", backup::Task::Interval::every(3600)},
        {u"minute", backup::Task::Interval::every(60)},
        {u"manual", backup::Task::Interval{}},
        {u"day", backup::Task::Interval::every(86400)},
    };
    // The table ends on "day", so the group is back at its default when the checked radios are
    // counted after the loop.
    for (const auto& c : cases) {
        check(c.radio);
        ASSERT_TRUE(dialog->validate());
        EXPECT_EQ(dialog->interval(), c.interval);
    }
    int checked = 0;
    // Each checked radio adds one to the count, so a total of 1 shows that the last click
    // unchecked the others.
    for (const char16_t* name : {u"day", u"hour", u"minute", u"manual"})
        checked += static_cast<ui::Radio*>(dialog->find(name))->checked();
    EXPECT_EQ(checked, 1) << "the four radios are one group";
}

TEST_F(BackupDialogTest, LayoutTextsAreShownInTheReadersLanguage) {
    // The tests run without a translation: the English source texts.
    EXPECT_EQ(dialog->text(), "New backup");
    EXPECT_EQ(dialog->find(u"manual")->text(), "By hand");
    // The cast assumes the path element is the edit-with-browse composite; its button's text comes
    // from the same layout as the other texts.
    auto* path = static_cast<ui::EditBrowse*>(dialog->find(u"path"));
    EXPECT_EQ(path->button()->text(), "Browse...");
}

TEST(BackupNoteTest, TheNoteLosesTrailingBlanksOnly) {
    // The application must exist before any widget is created.
    app_test::application();
    const app::LayoutDialog loaded = app::load_backup_note_dialog(nullptr, "/home/ann/docs");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded.dialog->find(u"path")->text(), "/home/ann/docs");
    loaded.dialog->find(u"log")->set_text("  first line\n\tsecond line \t\n\n ");
    // Leading spaces and the inner tab stay; only the trailing spaces, tab, blank lines and final
    // space go.
    EXPECT_EQ(app::backup_note_of(*loaded.dialog), "  first line\n\tsecond line");
}

TEST(BackupCancelTest, NewBackupAndNoteEndWithoutStartingAnything) {
    app_test::application();
    // Both the new-backup layout and the note layout must offer a "cancel" element.
    for (const char16_t* layout : {u"layouts/backup_info.xml", u"layouts/write_log.xml"}) {
        const app::LayoutDialog loaded = app::load_layout_dialog(layout, nullptr);
        ASSERT_TRUE(loaded);
        ui::Box* cancel = loaded.dialog->find(u"cancel");
        ASSERT_TRUE(cancel) << QString::fromUtf16(layout).toStdString();
        EXPECT_EQ(cancel->text(), "Cancel");
        loaded.dialog->find(u"path")->set_text("/home/ann/docs");  // OK would accept it
        // WhenReady polls from the event loop, so it fires inside run_modal()'s own loop once the
        // window is visible; without it the modal call would wait for a click forever.
        const app_test::WhenReady press(
            [&] { return loaded.dialog->has_window() && loaded.dialog->widget()->isVisible(); },
            [&] { static_cast<QAbstractButton*>(cancel->widget())->click(); });
        // 0 is the result a cancelled run gives, which shows that Cancel ended the dialog even
        // though OK would have accepted the path.
        EXPECT_EQ(loaded.dialog->run_modal(), 0) << QString::fromUtf16(layout).toStdString();
    }
}

}  // namespace
