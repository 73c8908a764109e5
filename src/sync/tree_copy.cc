#include "src/sync/tree_copy.h"

#include <vector>

#include "src/base/exception.h"
#include "src/content/tree_walk.h"
#include "src/sync/envelope_copy.h"

namespace backup {
namespace {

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

}  // namespace

Status walk_children_first(const Task& task, const Node& root, Repository& from,
                           const NodeStep& visit) {
    Status last = ok;
    WalkPolicy policy;
    policy.order = WalkOrder::post;  // a failure leaves every folder above it unwritten
    policy.unreadable = OnUnreadable::report;
    policy.report = [&](const Node&, const Status& why) { last = why; };
    walk_tree(from, root, policy, [&](const Node& node) {
        task.check_stop();
        const Status s = guarded_visit(visit, node);
        if (s != ok) last = s;
        return s == ok;
    });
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
