#include "app/repository_start.h"

#include <QMessageBox>

#include "app/core_text.h"
#include "app/repo_new_dialog.h"
#include "src/config/repo_settings.h"
#include "src/repository/repository.h"

namespace app {

bool ensure_repository(QWidget* parent) {
    backup::RepoSettings settings;
    std::string locator = settings.repo_url();
    if (locator.empty()) {
        RepoNewDialog dialog(parent);
        if (dialog.exec() != QDialog::Accepted) return false;
        locator = app::core_text(dialog.local_locator());
        settings.set_repo_url(locator);
        if (!dialog.mail_locator().isEmpty())
            settings.set_email_url(app::core_text(dialog.mail_locator()));
        if (!settings.save()) {
            QMessageBox::critical(parent, QStringLiteral("Stowbox"),
                                  QObject::tr("Cannot write %1").arg(settings.path().c_str()));
            return false;
        }
    }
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
