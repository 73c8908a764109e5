#include "src/mail/imap_repo.h"

#include "src/base/exception.h"
#include "src/mail/mail_catalogue.h"
#include "src/mail/mail_store.h"

namespace backup {
namespace {

std::shared_ptr<MailSession> open_session(const std::string& locator, bool read_only,
                                          const InstallationKey& key, const MailSettings& settings,
                                          const std::string& app_data_folder) {
    std::optional<MailLocator> parts = parse_mail_locator(locator);
    if (!parts) STOWBOX_THROW(bad_locator, 0);
    MailSessionSetup setup;
    setup.sender = {settings.message_id_host_or_default(), settings.sender_or_default(parts->user)};
    setup.locator = std::move(*parts);
    setup.app_data_folder = app_data_folder;
    setup.ca_file = settings.ca_file;
    setup.read_only = read_only;
    return std::make_shared<MailSession>(setup, derive_cipher(key).catalogue_key);
}

}  // namespace

ImapRepo::ImapRepo(const std::string& locator, bool read_only, const InstallationKey& key,
                   rtl::U8String machine, const MailSettings& settings,
                   const std::string& app_data_folder)
    : ImapRepo(open_session(locator, read_only, key, settings, app_data_folder),
               RepoIdentity{locator, read_only, key, std::move(machine)}) {}

ImapRepo::ImapRepo(std::shared_ptr<MailSession> session, const RepoIdentity& identity)
    : Repository(identity, std::make_unique<MailStore>(session),
                 std::make_unique<MailCatalogue>(session)),
      session_(std::move(session)) {}

}  // namespace backup
