// Appending one message and learning its UID, which the index needs to
// fetch it again: from the server's APPENDUID, or, from a server without
// UIDPLUS, by searching the mailbox for the message's subject.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "kit/net/imap.h"

namespace backup {

// None when the APPEND failed, or when no message of `subject` newer than
// `older_than` (the UID of a message it supersedes, else 0) can be found.
std::optional<uint32_t> append_with_uid(kit::net::Imap& client, std::string_view mailbox,
                                        std::string_view message, const std::string& subject,
                                        uint32_t older_than);

}  // namespace backup
