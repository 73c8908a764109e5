/*
 * Parses untagged FETCH lines. After the sequence number and the FETCH keyword, it walks the
 * parenthesized item list. It reports each UID value and streams each BODY item's content to
 * on_body through a ContentBuf. Anything it does not recognise is left to the base handler, or
 * skipped with the rest of the line as the Response contract allows.
 */
#include "kit/net/imap_fetch_response.h"

#include <cctype>

#include "kit/net/imap_content_buf.h"
#include "kit/net/imap_syntax.h"

namespace kit::net {
namespace {

std::string read_item_name(std::istream& in) {
    std::string name;
    // Stops at the first non-alphanumeric byte. For BODY[1] it returns "BODY" and leaves the
    // bracket for append_bracketed.
    while (std::isalnum(in.peek()) && name.size() < imap::kept_limit)
        name.push_back(static_cast<char>(in.get()));
    return name;
}

// Appends the bracketed part of an item name, "[" ... "]" or "<" ... ">", when it comes next.
void append_bracketed(std::istream& in, std::string& name, char open, char close) {
    if (!imap::consume(in, open)) return;
    name += open;
    name += imap::read_text(in, close);
    if (imap::consume(in, close)) name += close;
}

}  // namespace

void Imap::MessageDataResponse::on_number(std::uint32_t) {}

void Imap::MessageDataResponse::on_body(const std::string&, std::istream&) {}

void Imap::MessageDataResponse::on_uid(std::uint32_t) {}

void Imap::FetchResponse::on_untagged(std::istream& in) {
    const auto number = imap::read_number32(in);
    // A line that does not start with a number, such as a status line, is skipped whole by the
    // base handler.
    if (!number) return Response::on_untagged(in);
    on_number(*number);
    imap::consume(in, ' ');
    if (imap::read_atom(in) != "FETCH") return Response::on_untagged(in);
    if (imap::consume(in, ' ') && imap::consume(in, '(')) read_items(in);
}

void Imap::FetchResponse::read_items(std::istream& in) {
    do {
        const std::string name = read_item_name(in);
        if (name == "BODY") {
            if (!read_body(in, name)) return;
        } else if (name == "UID") {
            imap::consume(in, ' ');
            if (const auto uid = imap::read_number32(in)) on_uid(*uid);
        } else {
            return;
        }
    } while (imap::consume(in, ' '));
}

bool Imap::FetchResponse::read_body(std::istream& in, std::string item) {
    append_bracketed(in, item, '[', ']');
    append_bracketed(in, item, '<', '>');
    imap::consume(in, ' ');
    imap::ContentBuf content(in);
    // If no nstring follows, the item list ends here: returning false stops read_items.
    if (!content.valid()) return false;
    std::istream content_stream(&content);
    on_body(item, content_stream);
    // This must run before anything else reads from in, because the handler may have left part of
    // the content unread.
    content.drain();
    return true;
}

}  // namespace kit::net
