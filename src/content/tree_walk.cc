#include "src/content/tree_walk.h"

#include <exception>
#include <vector>

#include "src/base/exception.h"
#include "src/base/hex.h"
#include "src/content/repo.h"

namespace backup {
namespace {

constexpr size_t kNoParent = static_cast<size_t>(-1);

class TreeWalker {
  public:
    TreeWalker(Repository& repo, const WalkPolicy& policy, const NodeWalkVisitor& visit)
        : repo_(repo), policy_(policy), visit_(visit) {}

    // An explicit stack: trees are deeper than a thread's stack allows. A
    // folder's frame stays below its entries' until they are all done.
    TreeWalk run(const Node& root) {
        push(root, kNoParent);
        while (!stack_.empty() && out_.status == ok) {
            const size_t top = stack_.size() - 1;
            if (!stack_[top].opened)
                open(top);
            else
                close(top);
        }
        return std::move(out_);
    }

  private:
    struct Frame {
        Node node;
        size_t parent;
        bool opened = false;
        bool failed = false;  // post-order: an entry was refused or its listing did not read
    };

    bool post() const { return policy_.order == WalkOrder::post; }

    void push(const Node& node, size_t parent) {
        if (policy_.seen != nullptr && !policy_.seen->insert(node.id)) return;
        stack_.push_back({node, parent});
    }

    // Visits a pre-order node and pushes its entries, last first so that
    // they come out in listing order.
    void open(size_t at) {
        stack_[at].opened = true;
        const Node node = stack_[at].node;
        const bool descend = post() || visit_(node);
        if (!descend || node.type != kNodeDir) {
            if (!post()) stack_.pop_back();
            return;
        }
        NodeList entries;
        try {
            entries = repo_.read_listing(node.id);
        } catch (const Exception& e) {
            if (e.code() == stopped) throw;  // a stop is no damage
            failed_listing(at, e.status());
            return;
        } catch (const std::exception& e) {  // a peer's socket error, say
            failed_listing(at, Status(failed, 0,
                                      "cannot read the listing " + to_hex(node.id) + ": " + e.what()));
            return;
        }
        for (auto it = entries.rbegin(); it != entries.rend(); ++it) push(*it, at);
    }

    void failed_listing(size_t at, const Status& why) {
        unreadable(stack_[at].node, why);
        if (post())
            stack_[at].failed = true;
        else
            stack_.pop_back();
    }

    // Post-order visits here, when every entry is done; a refused entry
    // leaves every folder above it unvisited.
    void close(size_t at) {
        const Frame frame = std::move(stack_[at]);
        stack_.pop_back();
        if (!post()) return;
        const bool failed = frame.failed || !visit_(frame.node);
        if (failed && frame.parent != kNoParent) stack_[frame.parent].failed = true;
    }

    void unreadable(const Node& folder, const Status& why) {
        if (policy_.unreadable == OnUnreadable::stop) {
            out_.status = why;
            return;
        }
        ++out_.unreadable;
        if (policy_.unreadable == OnUnreadable::report && policy_.report)
            policy_.report(folder, why);
    }

    Repository& repo_;
    const WalkPolicy& policy_;
    const NodeWalkVisitor& visit_;
    std::vector<Frame> stack_;
    TreeWalk out_;
};

}  // namespace

TreeWalk walk_tree(Repository& repo, const Node& root, const WalkPolicy& policy,
                   const NodeWalkVisitor& visit) {
    return TreeWalker(repo, policy, visit).run(root);
}

}  // namespace backup
