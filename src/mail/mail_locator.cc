#include "src/mail/mail_locator.h"

#include <boost/algorithm/string/predicate.hpp>
#include <boost/regex.hpp>

namespace backup {
namespace {

const boost::regex& locator_pattern() {
    static const boost::regex pattern("imaps://([^:]+):(.+)@(.+):(.+)/(.+)");
    return pattern;
}

}  // namespace

std::optional<MailLocator> parse_mail_locator(const std::string& locator) {
    boost::smatch match;
    if (!boost::regex_match(locator, match, locator_pattern())) return std::nullopt;
    return MailLocator{match[1], match[2], match[3], match[4], match[5]};
}

std::string mail_locator_text(const MailLocator& parts) {
    return "imaps://" + parts.user + ":" + parts.password + "@" + parts.host + ":" + parts.port +
           "/" + parts.mailbox;
}

std::string masked_locator(const std::string& locator) {
    std::optional<MailLocator> parts = parse_mail_locator(locator);
    if (!parts)
        return locator.substr(
                   0, locator.find("://") == std::string::npos ? 0 : locator.find("://") + 3) +
               "...";
    parts->password = "***";
    return mail_locator_text(*parts);
}

std::optional<MailLocator> provider_locator(const std::string& address, const std::string& password,
                                            const MailSettings& settings) {
    const size_t at = address.find('@');
    if (at == std::string::npos || at == 0 || address.find(':') < at) return std::nullopt;
    if (!boost::iequals(address.substr(at + 1), settings.domain)) return std::nullopt;
    return MailLocator{address.substr(0, at), password, settings.imap_host,
                       std::to_string(settings.imap_port), kDefaultMailbox};
}

}  // namespace backup
