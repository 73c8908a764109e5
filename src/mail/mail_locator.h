// The mailbox locator "imaps://USER:PASSWORD@HOST:PORT/MAILBOX": reading
// it, building it from an address, and the form shown to people, which
// never carries the password.
#pragma once

#include <optional>
#include <string>

#include "src/config/mail_settings.h"

namespace backup {

struct MailLocator {
    std::string user;
    std::string password;
    std::string host;
    std::string port;  // decimal text
    std::string mailbox;
};

inline constexpr char kDefaultMailbox[] = "Stowbox";

// None when the text does not have the locator's shape. The user name ends at
// the first ":", so a password may hold ":" and "@".
std::optional<MailLocator> parse_mail_locator(const std::string& locator);
std::string mail_locator_text(const MailLocator& parts);
// The locator with its password replaced by "***"; any other text is shown
// only up to its scheme, since it may still hold a password.
std::string masked_locator(const std::string& locator);
// The locator of `address` (local part "@" the provider's domain) at the
// provider's IMAP host and port, mailbox Stowbox. None when the address has
// no local part or another domain (compared without case).
std::optional<MailLocator> provider_locator(const std::string& address, const std::string& password,
                                            const MailSettings& settings);

}  // namespace backup
