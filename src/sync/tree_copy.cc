#include "src/sync/tree_copy.h"

#include <iterator>
#include <vector>

#include "src/base/exception.h"
#include "src/sync/envelope_copy.h"

namespace backup {
namespace {

struct Level {
    Node dir;
    std::vector<Node> entries;
    size_t next = 0;
    bool failed = false;
};

// One object's failure, also a foreign one (a peer's socket error arrives as
// a system_error): the walk counts it and goes on.
Status foreign_failure(const char* doing, const Node& node, const std::exception& e) {
    return Status(failed, 0, std::string(doing) + to_hex(node.id) + ": " + e.what());
}

// Calls `visit`, turning every failure but a stop into its Status.
Status guarded_visit(const NodeStep& visit, const Node& node) {
    try {
        return visit(node);
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        return e.status();
    } catch (const std::exception& e) {
        return foreign_failure("cannot copy the object ", node, e);
    }
}

Level open_level(const Node& dir, Repository& from, Status& last) {
    Level level{dir, {}, 0, false};
    try {
        NodeList listing = from.read_listing(dir.id);
        level.entries.assign(std::make_move_iterator(listing.begin()),
                             std::make_move_iterator(listing.end()));
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        last = e.status();
        level.failed = true;
    } catch (const std::exception& e) {
        last = foreign_failure("cannot read the listing ", dir, e);
        level.failed = true;
    }
    return level;
}

}  // namespace

Status walk_children_first(const Task& task, const Node& root, Repository& from,
                           const NodeStep& visit) {
    Status last = ok;
    if (root.type != kNodeDir) {
        task.check_stop();
        return guarded_visit(visit, root);
    }
    std::vector<Level> levels;
    levels.push_back(open_level(root, from, last));
    while (!levels.empty()) {
        Level& top = levels.back();
        if (top.next < top.entries.size()) {
            const Node entry = top.entries[top.next++];
            if (entry.type == kNodeDir) {
                levels.push_back(open_level(entry, from, last));  // invalidates `top`
                continue;
            }
            task.check_stop();
            if (const Status s = guarded_visit(visit, entry); s != ok) {
                last = s;
                top.failed = true;
            }
            continue;
        }
        Level done = std::move(top);
        levels.pop_back();
        bool failed = done.failed;
        if (!failed) {
            task.check_stop();
            if (const Status s = guarded_visit(visit, done.dir); s != ok) {
                last = s;
                failed = true;
            }
        }
        if (failed && !levels.empty()) levels.back().failed = true;
    }
    return last;
}

void copy_content(Repository& source, Repository& destination, const Id& id,
                  const BlockStep& on_block) {
    source.walk_blocks(id, kUnknownSize, [&](const Id& block, uint64_t size) {
        copy_envelope(source, destination, block);
        if (on_block) on_block(size);
    });
}

Status copy_tree(const Task& task, const Node& root, Repository& source,
                 Repository& destination, const NodeStep& visit, const BlockStep& on_block) {
    ObjectCopier copier(task, source, destination);
    const Status walked = walk_children_first(task, root, source, [&](const Node& node) {
        source.walk_blocks(node.id, kUnknownSize, [&](const Id& object, uint64_t size) {
            // A listing is one object, yet it names the entries before it.
            const bool names_others =
                size > kBlockSize || (node.type == kNodeDir && object == node.id);
            copier.add(object, names_others);
            if (on_block) on_block(size);
        });
        return visit ? visit(node) : Status(ok);
    });
    try {
        copier.finish();  // what was queued still goes, even after a failure
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        if (walked == ok) return e.status();
    } catch (const std::exception& e) {
        if (walked == ok) return foreign_failure("cannot finish the copy of ", root, e);
    }
    return walked;
}

}  // namespace backup
