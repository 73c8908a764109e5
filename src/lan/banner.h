// The discovery datagrams: the announcement this installation sends, and the
// reading of a received datagram as an announcement or a "who is" query.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "src/lan/lan_identity.h"

namespace backup {

// "Stowbox 1.8.0 " + organisation + " " + machine, no terminator.
std::string make_banner(const LanIdentity& identity);

// "Stowbox who is " + organisation: asks the installations of an
// organisation to announce themselves.
std::string make_query(std::string_view organisation);

struct Datagram {
    enum Kind { announcement, query };

    Kind kind;
    std::string organisation;
    std::string machine;  // announcements only
};

// The datagram as understood, or nothing when its whole text does not match
// the pattern. The organisation runs up to the last space that is followed
// only by digits.
std::optional<Datagram> read_datagram(std::string_view bytes);

}  // namespace backup
