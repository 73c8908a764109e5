/*
 * Writes and reads the one-line text form of a node, the unit that directory listings are made of:
 * a three-letter type tag, four octal mode digits, the hex id, the decimal mtime and the name, all
 * separated by spaces. Because the prefix has a fixed width, the parser takes type, mode and id by
 * position and scans only for the mtime and the name.
 */
#include "src/content/node.h"

#include <cassert>
#include <charconv>

namespace backup {
namespace {

const char* type_tag(int32_t type) {
    switch (type) {
        case kNodeFile:
            return "reg";
        case kNodeDir:
            return "dir";
        case kNodeSymlink:
            return "sym";
    }
    return "???";  // a node of another type is never stored
}

void append_prefix(std::string& out, const Node& node) {
    out += type_tag(node.type);
    out += ' ';
    // Shifts of 9, 6, 3 and 0 give four octal digits from the low twelve mode bits, so mode 0755
    // is written as "0755".
    for (int shift = 9; shift >= 0; shift -= 3)
        out += static_cast<char>('0' + ((node.mode >> shift) & 7));
    out += ' ';
    out += to_hex(node.id);
    out += ' ';
}

}  // namespace

std::string node_line(const Node& node) {
    std::string out;
    // The 24 extra characters leave room for the decimal mtime and its space.
    out.reserve(kNodeLinePrefix + 24 + node.name.size());
    append_prefix(out, node);
    assert(out.size() == kNodeLinePrefix);  // the readers take exactly this many characters
    out += std::to_string(node.mtime);
    out += ' ';
    out += node.name;
    return out;
}

void append_listing_line(std::string& listing, const Node& node) {
    append_prefix(listing, node);
    listing += std::to_string(node.mtime);
    listing += ' ';
    listing += node.name;
    listing += '\n';
}

size_t parse_node_line(std::string_view text, Node& node) {
    const size_t eol = text.find('\n');
    const size_t line_end = eol == std::string_view::npos ? text.size() : eol;
    const size_t next = eol == std::string_view::npos ? text.size() : eol + 1;
    const std::string_view line = text.substr(0, line_end);
    // A line too short for the prefix is skipped, and the node is left unchanged.
    if (line.size() < kNodeLinePrefix) return next;

    switch (line[0]) {
        case 'd':
            node.type = kNodeDir;
            break;
        case 'r':
            node.type = kNodeFile;
            break;
        case 's':
            node.type = kNodeSymlink;
            break;
        default:
            break;
    }
    // The digits are taken as written: "0644" gives 0644 octal, which is 420.
    node.mode =
        ((line[4] - '0') << 9) | ((line[5] - '0') << 6) | ((line[6] - '0') << 3) | (line[7] - '0');
    from_hex(line.substr(9, 64), node.id);

    size_t pos = kNodeLinePrefix;
    while (pos < line.size() && (line[pos] == ' ' || line[pos] == '\t')) ++pos;
    int64_t mtime = 0;
    const auto [end, ec] = std::from_chars(line.data() + pos, line.data() + line.size(), mtime);
    // If the mtime cannot be read, both mtime and name keep their previous values.
    if (ec != std::errc()) return next;
    node.mtime = mtime;
    pos = static_cast<size_t>(end - line.data());
    if (pos < line.size()) ++pos;  // the separating space
    node.name = std::string(line.substr(pos));
    return next;
}

}  // namespace backup
