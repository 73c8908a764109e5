#pragma once

#include <istream>
#include <optional>
#include <string>

#include "kit/net/imap.h"

namespace kit::net {

// Reads the server's answer to one command. The client hands each untagged line (after "* ")
// to `on_untagged` and the tagged line (after the tag and its space) to `on_tagged`; derived
// handlers pick out what they need. Whatever a handler leaves of a line is skipped; a handler
// must not read past the CR LF that ends its line.
class Imap::Response {
  public:
    virtual ~Response() = default;

    // Untagged data; the base skips it, literals included.
    virtual void on_untagged(std::istream& in);
    // Tagged status: reads the status word, the response code and the text.
    virtual Result on_tagged(std::istream& in);
    // A response code in brackets, with the text after its first space if there is one.
    virtual void on_code(const std::string& code, const std::optional<std::string>& text);
    // The human-readable text at the end of a status response.
    virtual void on_text(const std::string& text);

    // Reads "[CODE text] " if present and then the text, reporting both.
    void read_code_and_text(std::istream& in);
};

}  // namespace kit::net
