/*
 * Implements the IMAP lexical helpers: character classes, readers that take a run of accepted
 * bytes from the stream, number parsing that saturates instead of wrapping, skipping of lines that
 * carry literals, and quoting of strings for commands. Every reader consumes the whole run it
 * accepts, even when it keeps only the first kept_limit bytes, so the stream always ends up past
 * the piece.
 */
#include "kit/net/imap_syntax.h"

#include <algorithm>
#include <limits>

namespace kit::net::imap {
namespace {

using traits = std::istream::traits_type;

template <class Accept>
std::string read_while(std::istream& in, Accept accept) {
    std::string kept;
    // EOF is checked first, because accept receives the raw peek value.
    for (int c = in.peek(); c != traits::eof() && accept(c); c = in.peek()) {
        in.get();
        if (kept.size() < kept_limit) kept.push_back(static_cast<char>(c));
    }
    return kept;
}

bool is_digit(int c) {
    return c >= '0' && c <= '9';
}

bool sendable(std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace

bool is_atom_char(int c) {
    // Rejects control bytes, DEL and bytes above 0x7f, then the atom-specials. ']' is rejected
    // here and admitted by is_astring_char.
    if (c <= 0x1f || c >= 0x7f) return false;
    switch (c) {
        case ' ':
        case '"':
        case '%':
        case '(':
        case ')':
        case '*':
        case '\\':
        case ']':
        case '{':
            return false;
        default:
            return true;
    }
}

bool is_astring_char(int c) {
    return is_atom_char(c) || c == ']';
}

bool is_text_char(int c) {
    return c >= 0x01 && c <= 0x7f && c != '\r' && c != '\n';
}

bool consume(std::istream& in, char c) {
    if (in.peek() != traits::to_int_type(c)) return false;
    in.get();
    return true;
}

std::string read_atom(std::istream& in) {
    return read_while(in, is_atom_char);
}

std::string read_tag(std::istream& in) {
    // Excluding '+' means a continuation request "+ " yields an empty tag.
    return read_while(in, [](int c) { return is_astring_char(c) && c != '+'; });
}

std::string read_text(std::istream& in, std::optional<char> end) {
    return read_while(in, [end](int c) { return is_text_char(c) && (!end || c != *end); });
}

std::optional<std::uint64_t> read_number(std::istream& in) {
    if (!is_digit(in.peek())) return std::nullopt;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t value = 0;
    for (int c = in.peek(); is_digit(c); c = in.peek()) {
        in.get();
        const auto digit = static_cast<std::uint64_t>(c - '0');
        // The test value > (max - digit) / 10 is true exactly when value * 10 + digit would exceed
        // max. The result then stays at max, and any further digits are still consumed.
        value = value > (max - digit) / 10 ? max : value * 10 + digit;
    }
    return value;
}

std::optional<std::uint32_t> read_number32(std::istream& in) {
    const auto value = read_number(in);
    // A value that is too large gives none, with its digits already consumed.
    if (!value || *value > std::numeric_limits<std::uint32_t>::max()) return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

void discard_line(std::istream& in) {
    in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
}

void discard(std::istream& in, std::uint64_t count) {
    constexpr auto chunk =
        static_cast<std::uint64_t>(std::numeric_limits<std::streamsize>::max() - 1);
    while (count > 0 && in) {
        const auto step = std::min(count, chunk);
        in.ignore(static_cast<std::streamsize>(step));
        // A short step means the stream ended, so the loop stops instead of trying again.
        if (static_cast<std::uint64_t>(in.gcount()) < step) return;
        count -= step;
    }
}

// Tracks whether the segment read so far ends with "{digits}".
class LiteralMarker {
  public:
    void see(int c) {
        if (c == '{') {
            state_ = State::open;
            count_ = 0;
        } else if (is_digit(c) && (state_ == State::open || state_ == State::digits)) {
            const auto digit = static_cast<std::uint64_t>(c - '0');
            constexpr auto max = std::numeric_limits<std::uint64_t>::max();
            count_ = count_ > (max - digit) / 10 ? max : count_ * 10 + digit;
            state_ = State::digits;
        } else if (c == '}' && state_ == State::digits) {
            state_ = State::closed;
        } else {
            state_ = State::none;
        }
    }
    std::optional<std::uint64_t> at_end() const {
        return state_ == State::closed ? std::optional(count_) : std::nullopt;
    }

  private:
    enum class State { none, open, digits, closed };
    State state_ = State::none;
    std::uint64_t count_ = 0;
};

void skip_line_with_literals(std::istream& in) {
    // Example: the segment "BODY[] {3}" ends in {3}. The line end and "abc" are discarded, then
    // ")" is read and the loop stops before the final CR LF.
    for (;;) {
        LiteralMarker marker;
        for (int c = in.peek(); c != traits::eof() && c != '\r' && c != '\n'; c = in.peek())
            marker.see(in.get());
        const auto literal = marker.at_end();
        if (!literal) return;
        consume(in, '\r');
        // If a marker is not followed by LF, the skip ends with the stream left at that point.
        if (!consume(in, '\n')) return;
        discard(in, *literal);
    }
}

std::optional<std::string> astring(std::string_view text) {
    // An empty text is never an atom, so it becomes the quoted empty string.
    if (!text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
            return is_astring_char(static_cast<unsigned char>(c));
        }))
        return std::string(text);
    return quoted(text);
}

std::optional<std::string> quoted(std::string_view text) {
    if (!sendable(text)) return std::nullopt;
    std::string result = "\"";
    for (const char c : text) {
        // Example: a"b becomes "a\"b", with the outer quotes added.
        if (c == '\\' || c == '"') result += '\\';
        result += c;
    }
    result += '"';
    return result;
}

}  // namespace kit::net::imap
