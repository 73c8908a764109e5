// The mail kind of repository: every object one message of an IMAP mailbox
// with the envelope as its attachment, and the catalogue one more message.
// A Repository holding a MailStore and a MailCatalogue over one session.
#pragma once

#include <memory>
#include <string>

#include "src/config/mail_settings.h"
#include "src/content/repo.h"
#include "src/mail/mail_session.h"

namespace backup {

class ImapRepo final : public Repository {
  public:
    // `locator`: "imaps://USER:PASSWORD@HOST:PORT/MAILBOX"; another shape
    // raises Exception(bad_locator). A server that cannot be reached, or
    // that refuses the login, the mailbox or the listing, or a catalogue
    // this key cannot read, raises Exception(failed) naming it.
    ImapRepo(const std::string& locator, bool read_only, const InstallationKey& key,
             rtl::U8String machine, const MailSettings& settings,
             const std::string& app_data_folder);

    // The session's cache folder (the catalogue copy lives there while open).
    const std::string& cache_folder() const { return session_->cache_folder(); }

  private:
    ImapRepo(std::shared_ptr<MailSession> session, const RepoIdentity& identity);

    std::shared_ptr<MailSession> session_;
};

}  // namespace backup
