/*
 * Makes sure a repository is configured and opens before the program runs on it. ensure_repository
 * rejects unreadable repository settings. When no repository is stored, it asks for a new one
 * through RepoNewDialog and saves the answer. It then opens the locator once as a check, and only
 * on success makes it the default locator; each failure shows a critical message box and returns
 * false.
 */
#include "app/repository_start.h"

#include <QMessageBox>

#include "app/core_text.h"
#include "app/repo_new_dialog.h"
#include "src/base/status_text.h"
#include "src/config/repo_settings.h"
#include "src/repository/repository.h"

namespace app {

bool ensure_repository(QWidget* parent) {
    backup::RepoSettings settings;
    // A damaged file or a key it was not made under is not "no repository yet".
    if (const backup::Status problem = settings.locator_problem(); problem != backup::ok) {
        QMessageBox::critical(parent, QStringLiteral("Stowbox"),
                              QString::fromStdString(problem.describe()));
        return false;
    }
    std::string locator = settings.repo_url();
    // An empty stored locator means none is set up yet; only then is the dialog shown and the
    // settings saved.
    if (locator.empty()) {
        RepoNewDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted) return false;
        locator = app::core_text(dialog.local_locator());
        settings.set_repo_url(locator);
        if (!dialog.mail_locator().isEmpty())
            settings.set_email_url(app::core_text(dialog.mail_locator()));
        if (const backup::Status saved = settings.save(); saved != backup::ok) {
            QMessageBox::critical(parent, QStringLiteral("Stowbox"),
                                  QString::fromStdString(backup::failure_sentence(
                                      QObject::tr("Saving the settings").toStdString(), saved)));
            return false;
        }
    }
    // A locator that fails to open, stored or just chosen, is reported with the exception's text
    // and not made the default; a just-chosen one has already been saved to the settings.
    try {
        backup::open_repository(locator, false);  // opened once to be sure, then let go
    } catch (const std::exception& e) {
        QMessageBox::critical(parent, QStringLiteral("Stowbox"), QString::fromUtf8(e.what()));
        return false;
    }
    backup::set_default_locator(locator);
    return true;
}

}  // namespace app
