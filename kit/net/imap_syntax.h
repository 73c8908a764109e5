#pragma once

#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

// Reading and writing the small pieces of IMAP syntax (RFC 3501). Readers stop quietly at the end
// of the stream, and keep at most `kept_limit` characters of any one piece so that a server
// cannot make the client allocate without bound.
namespace kit::net::imap {

inline constexpr std::size_t kept_limit = 64 * 1024;

bool is_atom_char(int c);
bool is_astring_char(int c);
bool is_text_char(int c);

// Consumes `c` when it is the next byte.
bool consume(std::istream& in, char c);

std::string read_atom(std::istream& in);
// A command tag: ASTRING-CHARs except "+".
std::string read_tag(std::istream& in);
// TEXT-CHARs, stopping before `end` when given.
std::string read_text(std::istream& in, std::optional<char> end = std::nullopt);
// Decimal digits; values past 2^64 - 1 saturate. None when no digit is next.
std::optional<std::uint64_t> read_number(std::istream& in);
// A number that fits an IMAP nz-number or sequence number (32 bits).
std::optional<std::uint32_t> read_number32(std::istream& in);

// Discards up to and including the next LF.
void discard_line(std::istream& in);
// Discards `count` bytes or up to the end of the stream.
void discard(std::istream& in, std::uint64_t count);
// Skips the rest of a response line whose segments may end in a literal marker "{n}": each such
// literal (CR LF and n bytes) is consumed with its segment. Stops before the final CR LF.
void skip_line_with_literals(std::istream& in);

// `text` as an IMAP astring: as it is when made of ASTRING-CHARs only, otherwise quoted. None
// when it cannot be sent in a command line (CR, LF or NUL would end or corrupt the command).
std::optional<std::string> astring(std::string_view text);
// `text` as a quoted string with backslash and double quote escaped; none as above.
std::optional<std::string> quoted(std::string_view text);

}  // namespace kit::net::imap
