/*
 * Gives the default handling of a response. Untagged lines are skipped. A tagged status line is
 * split into its status word, an optional bracketed code, and the text.
 */
#include "kit/net/imap_response.h"

#include "kit/net/imap_syntax.h"

namespace kit::net {

void Imap::Response::on_untagged(std::istream& in) {
    imap::skip_line_with_literals(in);
}

Imap::Result Imap::Response::on_tagged(std::istream& in) {
    const std::string status = imap::read_atom(in);
    imap::consume(in, ' ');
    read_code_and_text(in);
    if (status == "OK") return ok;
    if (status == "NO") return no;
    // Any other status word, such as BAD or an empty word, maps to bad.
    return bad;
}

void Imap::Response::on_code(const std::string&, const std::optional<std::string>&) {}

void Imap::Response::on_text(const std::string&) {}

void Imap::Response::read_code_and_text(std::istream& in) {
    if (imap::consume(in, '[')) {
        const std::string code = imap::read_atom(in);
        std::optional<std::string> text;
        // Example: "[UIDNEXT 7] Predicted" gives the code UIDNEXT with the text "7". "[ALERT] x"
        // gives a code with no text.
        if (imap::consume(in, ' ')) text = imap::read_text(in, ']');
        on_code(code, text);
        imap::consume(in, ']');
        imap::consume(in, ' ');
    }
    on_text(imap::read_text(in));
}

}  // namespace kit::net
