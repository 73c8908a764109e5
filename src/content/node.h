// One directory entry (and the root of a backup) with its one-line text form.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>

#include "rtl/tstring.h"
#include "src/base/block.h"

namespace backup {

inline constexpr uint64_t kUnknownSize = ~uint64_t{0};

enum NodeType : int32_t {
    kNodeNone = 0,
    kNodeFile = 2,
    kNodeDir = 3,
    kNodeSymlink = 4,
};

struct Node;
struct EntryAttrs;
using NodeList = std::list<Node>;

struct Node {
    int32_t type = kNodeNone;
    int32_t mode = 0;
    int64_t mtime = 0;
    rtl::U8String name;
    uint64_t size = kUnknownSize;
    Id id;
    std::unique_ptr<NodeList> children;  // browsing cache; never copied, never stored
    // Owners and extended attributes from the folder's attrs record, when
    // it has one and they were asked for; never part of the node line.
    std::shared_ptr<const EntryAttrs> attrs;

    Node() = default;
    Node(const Node& o)
        : type(o.type),
          mode(o.mode),
          mtime(o.mtime),
          name(o.name),
          size(o.size),
          id(o.id),
          attrs(o.attrs) {}
    Node& operator=(const Node& o) {
        if (this != &o) {
            type = o.type, mode = o.mode, mtime = o.mtime, name = o.name, size = o.size, id = o.id;
            attrs = o.attrs;
            children.reset();
        }
        return *this;
    }
    Node(Node&&) = default;
    Node& operator=(Node&&) = default;

    // size, children and attrs do not take part.
    bool operator==(const Node& o) const {
        return type == o.type && mode == o.mode && mtime == o.mtime && id == o.id && name == o.name;
    }
};

inline constexpr size_t kNodeLinePrefix = 74;

// The node line without line feed: "reg 0644 <hex id> <mtime> <name>".
std::string node_line(const Node& node);

// Appends the node line and a line feed (the unit of a directory listing).
void append_listing_line(std::string& listing, const Node& node);

// Reads one node line from the start of `text`; members that cannot be read
// keep their values (no validation). Returns the offset just past the line's
// line feed, or text.size() when the text ends first.
size_t parse_node_line(std::string_view text, Node& node);

// Byte-wise order of UTF-8 names; on a shared prefix the shorter name first.
inline bool name_less(const Node& a, const Node& b) {
    return a.name.view() < b.name.view();
}

}  // namespace backup
