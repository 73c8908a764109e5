// The new repository dialog's checks: the folder and the mailbox, each
// failure with its own message, the folder made when it is missing.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFileInfo>
#include <QLabel>

#include "app/app_look.h"
#include "app/repo_checks.h"
#include "app/repo_new_dialog.h"
#include "tests/app/app_env.h"

namespace {

// check_repo_folder() answers with a message and an icon: an empty message with NoIcon means the
// folder can hold a repository, and a missing folder is created on the way, parents included.
TEST(RepoFolderCheck, RefusesWhatCannotHoldARepository) {
    app_test::application();
    backup::test::TempDir dir;
    dir.write("file", "x");
    const QString root = QString::fromStdString(dir.path());
    const QString blocked = root + "/blocked";
    QDir().mkpath(blocked);
    // Mode 0500 leaves the folder readable and enterable but not writable, so creating a subfolder
    // in it fails for an ordinary user.
    chmod(blocked.toUtf8().constData(), 0500);
    // Permission bits do not stop root, so for root the blocked case is expected to succeed with
    // no message.
    const bool root_user = geteuid() == 0;  // root writes anywhere

    const struct {
        QString folder;
        QString message;
        QMessageBox::Icon icon;
    } cases[] = {
        {"", "No repository folder was chosen", QMessageBox::Warning},
        {"repo", "An absolute path is required", QMessageBox::Warning},
        {"D:", "An absolute path is required", QMessageBox::Warning},
        {"D:\\Stowbox", "An absolute path is required", QMessageBox::Warning},
        {root + "/file", "The path " + root + "/file already exists, but it is not a folder!",
         QMessageBox::Critical},
        {root + "/new/deeper", "", QMessageBox::NoIcon},
        {root, "", QMessageBox::NoIcon},
        {blocked + "/inner", root_user ? "" : "Creating the folder " + blocked + "/inner failed!",
         root_user ? QMessageBox::NoIcon : QMessageBox::Critical},
    };
    // The cases run in table order; the check of root + "/new/deeper" creates both levels, and the
    // isDir check after the loop confirms it.
    for (const auto& c : cases) {
        const app::CheckResult check = app::check_repo_folder(c.folder);
        EXPECT_EQ(check.message, c.message) << c.folder.toStdString();
        EXPECT_EQ(check.icon, c.icon) << c.folder.toStdString();
    }
    EXPECT_TRUE(QFileInfo(root + "/new/deeper").isDir());
    // Gives write permission back so the temporary folder and its contents can be removed when
    // `dir` is destroyed.
    chmod(blocked.toUtf8().constData(), 0700);
}

// The checks stop at the first problem, in this order: an empty address, an address without '@', a
// domain that is not the provider's, and a missing password. The domain is compared without regard
// to case, so "MAIL.example.org" is accepted.
TEST(MailboxCheck, AddressProviderAndPassword) {
    app_test::application();
    const app::MailProvider provider{"mail.example.org", "imap.mail.example.org"};
    const struct {
        QString address, password, message;
    } cases[] = {
        {"", "secret", "Please enter the mailbox address!"},
        {"ann.example.org", "secret", "The mailbox address is malformed!"},
        {"ann@other.net", "secret", "Mailboxes of other.net are not supported yet!"},
        {"ann@mail.example.org", "", "Please enter the mailbox password!"},
        {"ann@mail.example.org", "secret", ""},
        {"ann@MAIL.example.org", "secret", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::check_mailbox(c.address, c.password, provider).message, c.message)
            << c.address.toStdString();
    // The locator is built from the part before '@', the password, the provider's IMAP host, the
    // standard IMAPS port 993 and a fixed folder name.
    EXPECT_EQ(app::mailbox_locator("ann@mail.example.org", "pw", provider),
              "imaps://ann:pw@imap.mail.example.org:993/Stowbox");
}

TEST(RepoNewDialog, ProposesTheServicesFolderAndEnablesTheMailboxWithItsBox) {
    app_test::application();
    // The service's default, in every language; $XDG_DATA_HOME moves it.
    const QByteArray data_home = qgetenv("XDG_DATA_HOME");
    qunsetenv("XDG_DATA_HOME");
    EXPECT_EQ(app::propose_repo_folder(), QDir::homePath() + "/.local/share/Stowbox/repository");
    // With the trailing slash in "/srv/data/", the expected result shows that no doubled slash
    // appears in the joined path.
    qputenv("XDG_DATA_HOME", "/srv/data/");
    EXPECT_EQ(app::propose_repo_folder(), "/srv/data/Stowbox/repository");
    // A null QByteArray means the variable was unset, which differs from set but empty; the
    // restore keeps that difference.
    if (data_home.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", data_home);
    app::RepoNewDialog dialog;
    // The dialog is built after the restore, so both sides of this comparison use the process's
    // own environment.
    EXPECT_EQ(dialog.folder_edit().text(), app::propose_repo_folder());
    EXPECT_FALSE(dialog.address_edit().isEnabled());
    EXPECT_FALSE(dialog.password_edit().isEnabled());
    // Greyed as a person sees it, in every look: not the white of a field that takes input.
    for (int look : app::kOfferedLooks) {
        // Each offered look is applied in turn; in each, the disabled Base colour must differ from
        // the active one.
        app::apply_look(look);
        const QPalette palette = QApplication::palette();
        EXPECT_NE(palette.color(QPalette::Disabled, QPalette::Base),
                  palette.color(QPalette::Active, QPalette::Base))
            << look;
    }
    // The labels are found by their visible text, and each one must be disabled along with its
    // field.
    for (QLabel* label : dialog.findChildren<QLabel*>()) {
        if (label->text() == "Mailbox:" || label->text() == "Password:") {
            EXPECT_FALSE(label->isEnabled()) << label->text().toStdString();
        }
    }
    // Puts back the stored look, so later tests do not inherit the look applied last in the loop.
    app::apply_look(app::stored_look());
    // Checking the mailbox box enables both fields; unchecking it disables them again.
    dialog.mail_box().setChecked(true);
    EXPECT_TRUE(dialog.address_edit().isEnabled());
    EXPECT_TRUE(dialog.password_edit().isEnabled());
    dialog.mail_box().setChecked(false);
    EXPECT_FALSE(dialog.address_edit().isEnabled());
}

}  // namespace
