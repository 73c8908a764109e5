/*
 * Turns IMAP answers into the mailbox index. SubjectIndexer pairs each FETCH answer's UID with its
 * Subject line and hands both to MailboxIndex::add. add records the UID as the catalogue's or maps
 * an object id to it. ExistsCounter reads a SELECT's message count; UidSearchResult keeps the
 * highest UID of a search.
 */
#include "src/mail/mailbox_index.h"

#include <boost/regex.hpp>
#include <sstream>

#include "kit/net/imap_syntax.h"

namespace backup {
namespace {

const boost::regex& subject_pattern() {
    // Group 2 matches the catalogue subject; group 3 matches "obj_" followed by 64 hex digits.
    static const boost::regex pattern("Subject: ((database)|(obj_[[:xdigit:]]{64}))");
    return pattern;
}

// Pairs of hex digits, the first the high half; either case.
Id id_of_hex(const std::string& digits) {
    Id id;
    for (size_t i = 0; i < id.kBytes; ++i)
        id.bytes[i] = static_cast<uint8_t>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return id;
}

}  // namespace

void MailboxIndex::add(uint32_t uid, const std::string& subject_line) {
    boost::smatch match;
    if (!boost::regex_search(subject_line, match, subject_pattern())) return;
    if (match[2].matched)
        catalogue = uid;
    else
        objects[id_of_hex(match.str(3).substr(4))] = uid;
}

void SubjectIndexer::on_untagged(std::istream& in) {
    // Cleared first, so an answer that lacks a UID or a subject is never paired with the previous
    // answer's values.
    uid_.reset();
    subject_.reset();
    FetchResponse::on_untagged(in);
    if (uid_ && subject_) index_.add(*uid_, *subject_);
}

void SubjectIndexer::on_body(const std::string&, std::istream& content) {
    std::string line;
    std::getline(content, line);
    // Header lines end in CR LF, and getline leaves the CR.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    subject_ = line;
}

void ExistsCounter::on_untagged(std::istream& in) {
    const std::string line = kit::net::imap::read_text(in);
    std::istringstream words(line);
    uint64_t count = 0;
    std::string keyword;
    // E.g. "3 EXISTS" sets 3; other counts such as "2 RECENT" leave it unset.
    if (words >> count >> keyword && keyword == "EXISTS") exists = count;
}

void UidSearchResult::on_untagged(std::istream& in) {
    std::istringstream words(kit::net::imap::read_text(in));
    std::string keyword;
    if (!(words >> keyword) || keyword != "SEARCH") return;
    // UIDs of 0 or above 32 bits are skipped; the largest of the rest is kept.
    for (uint64_t uid = 0; words >> uid;)
        if (uid > 0 && uid <= UINT32_MAX && (!highest || uid > *highest))
            highest = static_cast<uint32_t>(uid);
}

}  // namespace backup
