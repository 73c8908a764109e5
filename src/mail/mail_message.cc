#include "src/mail/mail_message.h"

#include <openssl/rand.h>

#include <array>
#include <ctime>
#include <sstream>

#include "kit/iostream/filter/base64.h"
#include "kit/iostream/filter/filter_buf.h"
#include "src/base/exception.h"
#include "src/crypto/sha.h"

namespace backup {
namespace {

constexpr char kBoundary[] = "------------AA16B1B0-4DBF-4338-87E1-757FD802BA30";
// "======本邮件由Stowbox自动生成======\r\n\r\n" in GBK, in base64.
constexpr char kNote[] = "PT09PT09sb7Tyrz+08lTdG93Ym9419S2r8n6s8k9PT09PT0NCg0K";
// The product name as an RFC 2047 encoded word (GB2312, B encoding).
constexpr char kSenderName[] = "=?GB2312?B?U3Rvd2JveA==?=";
constexpr char kCrLf[] = "\r\n";

void write_attachment(std::ostream& out, std::string_view content) {
    std::istringstream source{std::string(content)};
    kit::iostream::filter::base64::Encoder encoder;
    kit::iostream::filter::FilterBuf encoded(encoder, source);
    if (!content.empty()) out << &encoded;
    out << kCrLf;
}

}  // namespace

std::string mail_date(MailClock::time_point sent) {
    const std::time_t seconds = MailClock::to_time_t(sent);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d +0000", kDays[utc.tm_wday],
                  utc.tm_mday, kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return text;
}

std::string unique_message_id(std::string_view subject, MailClock::time_point sent,
                              const std::string& host) {
    std::array<unsigned char, 16> salt{};
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1)
        STOWBOX_THROW_MSG(failed, 0, "no random bytes for a message id (OpenSSL)");
    const auto ticks = sent.time_since_epoch().count();
    Sha256 hash;
    hash.update(subject);
    hash.update(&ticks, sizeof ticks);
    hash.update(salt.data(), salt.size());
    return "<" + to_hex(hash.finish()).substr(0, 40) + "@" + host + ">";
}

std::string compose_mail_message(const MailPart& part, const MailSender& sender,
                                 MailClock::time_point sent) {
    std::ostringstream m;
    m << "MIME-Version: 1.0" << kCrLf
      << "Message-ID: " << unique_message_id(part.subject, sent, sender.message_id_host) << kCrLf
      << "Date: " << mail_date(sent) << kCrLf << "Content-Type: multipart/mixed;" << kCrLf
      << "\t boundary = \"" << kBoundary << "\"" << kCrLf << "From: " << kSenderName << "<"
      << sender.address << ">" << kCrLf << "Subject: " << part.subject << kCrLf << kCrLf << "--"
      << kBoundary << kCrLf << "Content-Type: text/plain; charset=GBK" << kCrLf
      << "Content-Transfer-Encoding: base64" << kCrLf << kCrLf << kNote << kCrLf << kCrLf << "--"
      << kBoundary << kCrLf << "Content-Type: text/xml; name=\"" << part.attachment_name << "\""
      << kCrLf << "Content-Transfer-Encoding: base64" << kCrLf
      << "Content-Disposition: attachment; filename=\"" << part.attachment_name << "\"" << kCrLf
      << kCrLf;
    write_attachment(m, part.content);
    m << "--" << kBoundary << "--" << kCrLf;
    return m.str();
}

}  // namespace backup
