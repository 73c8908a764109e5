// What the mailbox holds, by subject: object id -> UID of its message, and
// the UID of the newest catalogue message. Built from one FETCH of every
// message's Subject header when the repository opens.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "kit/net/imap_fetch_response.h"
#include "src/base/block.h"

namespace backup {

struct MailboxIndex {
    std::unordered_map<Id, uint32_t, IdHash> objects;
    std::optional<uint32_t> catalogue;  // the "database" message

    // Takes one message's Subject header line ("Subject: ..."); a later
    // message of the same subject replaces an earlier one.
    void add(uint32_t uid, const std::string& subject_line);
};

// Reads the FETCH answers of "FETCH 1:* (UID BODY[HEADER.FIELDS (SUBJECT)])"
// into an index; the UID and the subject of one answer belong together
// whichever comes first.
class SubjectIndexer : public kit::net::Imap::FetchResponse {
  public:
    explicit SubjectIndexer(MailboxIndex& index) : index_(index) {}

    void on_untagged(std::istream& in) override;
    void on_uid(uint32_t uid) override { uid_ = uid; }
    void on_body(const std::string& item, std::istream& content) override;

  private:
    MailboxIndex& index_;
    std::optional<uint32_t> uid_;
    std::optional<std::string> subject_;
};

// The message count of a SELECT answer ("* N EXISTS").
class ExistsCounter : public kit::net::Imap::Response {
  public:
    void on_untagged(std::istream& in) override;
    std::optional<uint64_t> exists;
};

// The UIDs of a UID SEARCH answer ("* SEARCH 4 9"); the highest counts.
class UidSearchResult : public kit::net::Imap::Response {
  public:
    void on_untagged(std::istream& in) override;
    std::optional<uint32_t> highest;
};

}  // namespace backup
