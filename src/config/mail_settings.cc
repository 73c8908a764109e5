/*
 * Reads and writes the "mail" element of the global settings as a MailSettings value, starting
 * from the struct's defaults; the two *_or_default helpers fill in what an empty field leaves
 * open.
 */
#include "src/config/mail_settings.h"

namespace backup {
namespace {

constexpr char kMail[] = "mail";
constexpr char kDomain[] = "domain";
constexpr char kImapHost[] = "imap_host";
constexpr char kImapPort[] = "imap_port";
constexpr char kMessageIdHost[] = "message_id_host";
constexpr char kSender[] = "sender";
constexpr char kCaFile[] = "ca_file";

// An element that is missing or empty keeps the default.
void read_text(const XmlNode& node, std::string_view name, std::string& value) {
    const std::string text = node.get(name);
    if (!text.empty()) value = text;
}

}  // namespace

std::string MailSettings::message_id_host_or_default() const {
    return message_id_host.empty() ? domain : message_id_host;
}

std::string MailSettings::sender_or_default(const std::string& user) const {
    return sender.empty() ? user + "@" + domain : sender;
}

MailSettings read_mail_settings(const GlobalSettings& settings) {
    MailSettings mail;
    const XmlNode* node = settings.root().find(kMail);
    if (node == nullptr) return mail;
    read_text(*node, kDomain, mail.domain);
    read_text(*node, kImapHost, mail.imap_host);
    // The current port is the fallback, and a stored 0 or a value above 65535 also keeps it, so an
    // out-of-range entry means 993.
    const uint32_t port = node->get_uint(kImapPort, mail.imap_port);
    if (port > 0 && port < 65536) mail.imap_port = port;
    read_text(*node, kMessageIdHost, mail.message_id_host);
    read_text(*node, kSender, mail.sender);
    read_text(*node, kCaFile, mail.ca_file);
    return mail;
}

void write_mail_settings(GlobalSettings& settings, const MailSettings& mail) {
    XmlNode& node = settings.root().find_or_append(kMail);
    // Clearing first drops stale child elements; empty strings are written as well and read back
    // as the defaults, since read_text skips empty values.
    node.clear();
    node.set(kDomain, mail.domain);
    node.set(kImapHost, mail.imap_host);
    node.set_uint(kImapPort, mail.imap_port);
    node.set(kMessageIdHost, mail.message_id_host);
    node.set(kSender, mail.sender);
    node.set(kCaFile, mail.ca_file);
}

}  // namespace backup
