#include "src/sync/tree_copy.h"

#include <vector>

#include "src/base/exception.h"
#include "src/content/tree_walk.h"
#include "src/sync/envelope_copy.h"

namespace backup {
namespace {

// Calls `visit`, turning every failure but a stop into its code.
Status guarded_visit(const NodeStep& visit, const Node& node) {
    try {
        return visit(node);
    } catch (const Exception& e) {
        if (e.code() == stopped) throw;
        return e.code();
    }
}

}  // namespace

Status walk_children_first(const Task& task, const Node& root, Repository& from,
                           const NodeStep& visit) {
    Status last = ok;
    WalkPolicy policy;
    policy.order = WalkOrder::post;  // a failure leaves every folder above it unwritten
    policy.unreadable = OnUnreadable::report;
    policy.report = [&](const Node&, const Status& why) { last = why.code(); };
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
        if (walked == ok) return e.code();
    }
    return walked;
}

}  // namespace backup
