// The mail mirror's provider and what its messages say about their sender,
// kept in the organisation-wide global settings under "mail". Every value
// has a default, so an installation without the element still works with
// the supported provider.
#pragma once

#include <cstdint>
#include <string>

#include "src/config/global_settings.h"

namespace backup {

struct MailSettings {
    std::string domain = "mail.example.org";          // addresses the mirror accepts
    std::string imap_host = "imap.mail.example.org";  // the provider's IMAP server
    uint32_t imap_port = 993;                         // implicit TLS
    std::string message_id_host;  // right of "@" in Message-IDs; empty: the domain
    std::string sender;           // the From address; empty: the mailbox's own address
    std::string ca_file;          // PEM of a private server's CA; empty: system roots only

    bool operator==(const MailSettings&) const = default;

    std::string message_id_host_or_default() const;
    // `user` is the local part of the mailbox address.
    std::string sender_or_default(const std::string& user) const;
};

MailSettings read_mail_settings(const GlobalSettings& settings);
// Replaces the "mail" element; saving is the caller's.
void write_mail_settings(GlobalSettings& settings, const MailSettings& mail);

}  // namespace backup
