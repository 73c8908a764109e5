#include "src/mail/mail_append.h"

#include "kit/net/imap_syntax.h"
#include "src/mail/mailbox_index.h"

namespace backup {

std::optional<uint32_t> append_with_uid(kit::net::Imap& client, std::string_view mailbox,
                                        std::string_view message, const std::string& subject,
                                        uint32_t older_than) {
    uint32_t uid = 0;
    // A failed APPEND may have stored nothing: a search would find an older
    // message of the same subject.
    if (client.append(mailbox, message, uid) != kit::net::Imap::ok) return std::nullopt;
    if (uid != 0) return uid;
    const std::optional<std::string> quoted = kit::net::imap::quoted(subject);
    UidSearchResult found;
    if (!quoted || client.command("UID SEARCH SUBJECT " + *quoted, found) != kit::net::Imap::ok)
        return std::nullopt;
    if (!found.highest || *found.highest <= older_than) return std::nullopt;
    return found.highest;
}

}  // namespace backup
