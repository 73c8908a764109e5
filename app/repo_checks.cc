#include "app/repo_checks.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStorageInfo>

#include "src/config/mail_settings.h"
#include "src/platform/report.h"
#include "src/platform/vos_posix.h"

namespace app {
namespace {

// Below a volume's root when there is no home, as the service names it below $HOME.
const QString kFolderName = QStringLiteral("Stowbox/repository");

QString largest_volume_root() {
    QString best;
    qint64 best_size = -1;
    for (const QStorageInfo& volume : QStorageInfo::mountedVolumes()) {
        if (!volume.isValid() || !volume.isReady() || volume.isReadOnly()) continue;
        const QByteArray type = volume.fileSystemType();
        if (type == "tmpfs" || type == "devtmpfs" || type == "overlay" || type == "squashfs")
            continue;
        // On a tie the later one wins, as with drive letters.
        if (volume.bytesTotal() >= best_size) {
            best_size = volume.bytesTotal();
            best = volume.rootPath();
        }
    }
    return best;
}

}  // namespace

MailProvider MailProvider::configured() {
    const backup::MailSettings mail = backup::read_mail_settings(backup::GlobalSettings());
    return {QString::fromStdString(mail.domain), QString::fromStdString(mail.imap_host),
            mail.imap_port};
}

CheckResult check_repo_folder(const QString& folder) {
    if (folder.isEmpty())
        return {QCoreApplication::translate("RepoChecks", "No repository folder was chosen"),
                QMessageBox::Warning};
    if (!folder.startsWith(QLatin1Char('/')))
        return {QCoreApplication::translate("RepoChecks", "An absolute path is required"),
                QMessageBox::Warning};
    const QFileInfo info(folder);
    if (info.exists() && !info.isDir())
        return {QCoreApplication::translate("RepoChecks",
                                            "The path %1 already exists, but it is not a folder!")
                    .arg(folder),
                QMessageBox::Critical};
    if (!info.exists() && QDir().mkpath(folder)) {
        // Backups are private: the new folder is the user's alone.
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    } else if (!info.exists()) {
        backup::report_bug(__FILE__, __LINE__, "cannot create the new repository folder");
        return {
            QCoreApplication::translate("RepoChecks", "Creating the folder %1 failed!").arg(folder),
            QMessageBox::Critical};
    }
    return {};
}

CheckResult check_mailbox(const QString& address, const QString& password,
                          const MailProvider& provider) {
    if (address.isEmpty())
        return {QCoreApplication::translate("RepoChecks", "Please enter the mailbox address!")};
    const qsizetype at = address.indexOf(QLatin1Char('@'));
    if (at < 0)
        return {QCoreApplication::translate("RepoChecks", "The mailbox address is malformed!")};
    const QString domain = address.mid(at + 1);
    if (domain.compare(provider.domain, Qt::CaseInsensitive) != 0)
        return {QCoreApplication::translate("RepoChecks", "Mailboxes of %1 are not supported yet!")
                    .arg(domain)};
    if (password.isEmpty())
        return {QCoreApplication::translate("RepoChecks", "Please enter the mailbox password!")};
    return {};
}

QString mailbox_locator(const QString& address, const QString& password,
                        const MailProvider& provider) {
    const QString user = address.left(address.indexOf(QLatin1Char('@')));
    return QStringLiteral("imaps://%1:%2@%3:%4/Stowbox")
        .arg(user, password, provider.imap_host, QString::number(provider.imap_port));
}

QString propose_repo_folder() {
    // The service's own default, so both fronts meet in one repository.
    const std::string standard = backup::vos::standard_repository_folder();
    if (!standard.empty()) return QDir::cleanPath(QString::fromStdString(standard));
    const QString root = largest_volume_root();
    if (root.isEmpty()) return {};
    return QDir::cleanPath(root + QLatin1Char('/') + kFolderName);
}

}  // namespace app
