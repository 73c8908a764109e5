// One message of the mailbox: a note and one base64 attachment (an object's
// envelope or the catalogue file), laid out line by line as every reader of
// the mailbox expects.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace backup {

struct MailSender {
    std::string message_id_host;  // right of "@" in the Message-ID
    std::string address;          // the From address
};

struct MailPart {
    std::string subject;          // "obj_" + 64 hex digits, or "database"
    std::string attachment_name;  // the 64 hex digits, or "backup.db"
    std::string_view content;     // the attachment's bytes
};

using MailClock = std::chrono::system_clock;

std::string compose_mail_message(const MailPart& part, const MailSender& sender,
                                 MailClock::time_point sent = MailClock::now());

// "<" 40 hex digits "@" host ">": SHA-256 over the subject, the time of
// sending and random bytes, so no two messages share one.
std::string unique_message_id(std::string_view subject, MailClock::time_point sent,
                              const std::string& host);
// RFC 5322 date-time in UTC, e.g. "Thu, 17 Dec 2026 05:34:27 +0000".
std::string mail_date(MailClock::time_point sent);

}  // namespace backup
