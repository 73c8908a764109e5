// The checks of the new repository dialog, apart from the dialog so that each
// rule can be tried on its own: the folder (absolute, a folder, creatable)
// and the mailbox (address, supported provider, password), and the folder
// the dialog proposes.
#pragma once

#include <QMessageBox>
#include <QString>

namespace app {

struct CheckResult {
    QString message;  // empty: passed
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    bool ok() const { return message.isEmpty(); }
};

// The one mail provider the mail repository supports (the "mail" element of
// the global settings, shared with the command line).
struct MailProvider {
    QString domain;
    QString imap_host;
    unsigned imap_port = 993;
    static MailProvider configured();
};

// Creates the folder when it does not exist yet.
CheckResult check_repo_folder(const QString& folder);
CheckResult check_mailbox(const QString& address, const QString& password,
                          const MailProvider& provider);

// "imaps://USER:PASSWORD@HOST:PORT/Stowbox" for a checked address.
QString mailbox_locator(const QString& address, const QString& password,
                        const MailProvider& provider);

// The service's default ($XDG_DATA_HOME/Stowbox/repository or
// ~/.local/share/Stowbox/repository), or "Stowbox/repository" on the largest
// writable mounted file system when there is no home; empty when neither is known.
QString propose_repo_folder();

}  // namespace app
