#pragma once

#include <cstdint>
#include <istream>
#include <string>

#include "kit/net/imap_response.h"

namespace kit::net {

// Handler for untagged message data, "number SP keyword ...".
class Imap::MessageDataResponse : public Response {
  public:
    // The message sequence number of a message data line.
    virtual void on_number(std::uint32_t number);
    // A BODY item: its full name as the server sent it, e.g. "BODY[2]<0>", and its content. What
    // the handler leaves unread is discarded.
    virtual void on_body(const std::string& item, std::istream& content);
    // A UID item.
    virtual void on_uid(std::uint32_t uid);
};

// Handler for FETCH data: reports the number, then each UID and BODY item in order. Items other
// than UID and BODY end the list; the rest of the line is skipped.
class Imap::FetchResponse : public MessageDataResponse {
  public:
    void on_untagged(std::istream& in) override;

  private:
    void read_items(std::istream& in);
    bool read_body(std::istream& in, std::string item);
};

}  // namespace kit::net
