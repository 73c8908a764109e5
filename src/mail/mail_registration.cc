/*
 * Installs the factory that builds an ImapRepo for each mail locator. The factory passes on the
 * read-only flag, this installation's key and machine, the mail settings and the native app data
 * folder.
 */
#include "src/mail/mail_registration.h"

#include "src/config/global_settings.h"
#include "src/config/installation_identity.h"
#include "src/mail/imap_repo.h"
#include "src/platform/vos_posix.h"
#include "src/repository/repository.h"

namespace backup {

void register_mail_repository() {
    set_mail_repo_factory([](const std::string& locator, bool read_only) -> RepoPtr {
        const InstallationIdentity& me = installation_identity();
        // Read inside the factory, so each opening reads them anew rather than once at
        // registration.
        const MailSettings settings = read_mail_settings(GlobalSettings());
        return std::make_shared<ImapRepo>(locator, read_only, me.key, me.machine, settings,
                                          vos::app_data_folder_native());
    });
}

}  // namespace backup
