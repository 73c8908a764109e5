/*
 * Walks a small stored folder tree with `walk_tree` under different `WalkPolicy` settings and
 * checks which nodes reach the visitor, in what order, and what the returned `TreeWalk` reports.
 * The `Tree` fixture stores every file and listing in an in-memory repository. Its `walk` helper
 * records each visited name and can refuse one chosen name. The checks cover pre-order and
 * post-order, a shared seen set, pruning, the three ways to treat a listing that cannot be read,
 * and a stop raised while a listing is read.
 */
#include "src/content/tree_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/src/mem_repo.h"

namespace backup::test {
namespace {

// Builds a listing entry: folders get mode 0755 and everything else 0644, with one fixed mtime, so
// only type, name and id differ between entries.
Node entry(int32_t type, const std::string& name, const Id& id) {
    Node n;
    n.type = type, n.mode = type == kNodeDir ? 0755 : 0644, n.mtime = 1700000000;
    n.name = name, n.id = id;
    return n;
}

// root: a, bad/ (its listing is missing), d1/ {x, shared/ {y}}, d2/ {shared/ {y}}:
// the two "shared" folders are one listing.
struct Tree {
    MemRepo repo;
    Node root;

    // Stores the listing text for `nodes` in the repository and returns its id. Two folders given
    // the same entries get the same id, which is why both "shared" folders are one listing.
    Id listing(const std::vector<Node>& nodes) {
        std::string text;
        for (const Node& n : nodes) append_listing_line(text, n);
        return repo.put_text(text);
    }

    Tree() {
        Id missing;
        // Every byte is 0x77 and nothing is stored under this id, so reading "bad"'s listing fails
        // with not_found, as the policy tests expect.
        missing.bytes.fill(0x77);
        const Node shared =
            entry(kNodeDir, "shared", listing({entry(kNodeFile, "y", repo.put_text("y"))}));
        const Id d1 = listing({shared, entry(kNodeFile, "x", repo.put_text("x"))});
        const Id d2 = listing({shared});
        root = entry(
            kNodeDir, "root",
            listing({entry(kNodeFile, "a", repo.put_text("a")), entry(kNodeDir, "bad", missing),
                     entry(kNodeDir, "d1", d1), entry(kNodeDir, "d2", d2)}));
    }

    std::vector<std::string> walk(const WalkPolicy& policy, TreeWalk& out,
                                  const std::string& pruned = "") {
        std::vector<std::string> names;
        // `out` is overwritten on every call. The visitor records each node it is shown, in order,
        // and refuses only the node named `pruned`. The default empty name matches no entry, so
        // nothing is refused.
        out = walk_tree(repo, root, policy, [&](const Node& node) {
            names.push_back(node.name.str());
            return node.name.str() != pruned;
        });
        return names;
    }
};

using Names = std::vector<std::string>;

TEST(TreeWalkTest, OrdersSeenSetAndPruning) {
    Tree t;
    TreeWalk out;
    WalkPolicy pre;
    pre.unreadable = OnUnreadable::skip;
    // Pre-order lists each folder before its entries, in listing order: d1 lists "shared" before
    // "x". The shared listing is walked twice, once under d1 and once under d2. "bad" is still
    // shown, and only its unread entries are skipped.
    EXPECT_EQ(t.walk(pre, out),
              (Names{"root", "a", "bad", "d1", "shared", "y", "x", "d2", "shared", "y"}));
    EXPECT_EQ(out.unreadable, 1u);

    // Children first; a folder whose listing did not read, or with an entry
    // refused, is left unvisited, and so is every folder above it.
    WalkPolicy post = pre;
    post.order = WalkOrder::post;
    // Post-order leaves out "bad" because its listing did not read. It also leaves out "root",
    // which holds "bad".
    EXPECT_EQ(t.walk(post, out), (Names{"a", "y", "shared", "x", "d1", "y", "shared", "d2"}));
    EXPECT_EQ(out.unreadable, 1u);
    // Refusing "x" leaves d1 unvisited and, above it, root. d2 and its own "shared" are still
    // shown.
    EXPECT_EQ(t.walk(post, out, "x"), (Names{"a", "y", "shared", "x", "y", "shared", "d2"}));

    // Reachability: what one walk met is passed over by it and by the next.
    IdSet seen;
    pre.seen = &seen;
    // With a seen set, d2's "shared" has the same id as d1's and is passed over, so its "y" is
    // never reached.
    EXPECT_EQ(t.walk(pre, out), (Names{"root", "a", "bad", "d1", "shared", "y", "x", "d2"}));
    // Everything from the first walk, root included, is now in `seen`, so the second walk shows
    // nothing.
    EXPECT_TRUE(t.walk(pre, out).empty());

    WalkPolicy pruning;
    pruning.unreadable = OnUnreadable::skip;
    // In pre-order a refused folder is still shown but its entries are not walked. d1's "shared"
    // and "x" are skipped, and d2's "shared" is walked because nothing was seen.
    EXPECT_EQ(t.walk(pruning, out, "d1"), (Names{"root", "a", "bad", "d1", "d2", "shared", "y"}));
}

TEST(TreeWalkTest, AnUnreadableListingFollowsThePolicy) {
    Tree t;
    TreeWalk out;
    WalkPolicy stop;
    // The default policy stops at the first listing that does not read. The walk ends after "bad",
    // and the read's not_found becomes the walk's status.
    EXPECT_EQ(t.walk(stop, out), (Names{"root", "a", "bad"}));
    EXPECT_EQ(out.status.code(), not_found);

    WalkPolicy report;
    report.unreadable = OnUnreadable::report;
    std::vector<std::string> reported;
    report.report = [&](const Node& folder, const Status& why) {
        reported.push_back(folder.name.str());
        EXPECT_EQ(why.code(), not_found);
    };
    // With `report`, the walk continues past "bad": all ten pre-order names are shown, the status
    // stays ok, and the callback hears of "bad" once.
    EXPECT_EQ(t.walk(report, out).size(), 10u);
    EXPECT_EQ(out.status.code(), ok);
    EXPECT_EQ(out.unreadable, 1u);
    EXPECT_EQ(reported, Names{"bad"});
}

// A stop while a listing is read ends the walk whatever the policy: it is
// no damage to count and walk past.
TEST(TreeWalkTest, AStopWhileReadingAListingIsThrownOn) {
    struct StoppingStore : MemStore {
        bool stopping = false;
        void read_raw(uint8_t* buffer, uint64_t& capacity, const Id& id) override {
            // Once `stopping` is set, every raw read throws a `stopped` exception instead of
            // returning data.
            if (stopping) throw Exception(stopped, 0, "test", __LINE__);
            MemStore::read_raw(buffer, capacity, id);
        }
    };
    // A reference is kept before ownership moves into the repository, so the test can still set
    // `stopping` afterwards.
    auto owned = std::make_unique<StoppingStore>();
    StoppingStore& store = *owned;
    MemRepo repo(std::move(owned), std::make_unique<MemCatalogue>());
    std::string text;
    append_listing_line(text, entry(kNodeFile, "a", repo.put_text("a")));
    const Node root = entry(kNodeDir, "root", repo.put_text(text));
    // Set only after the listing and the file are stored, so the stop falls on the walk's own
    // reads.
    store.stopping = true;
    for (const WalkOrder order : {WalkOrder::pre, WalkOrder::post}) {
        WalkPolicy policy;
        policy.order = order;
        policy.unreadable = OnUnreadable::skip;
        try {
            walk_tree(repo, root, policy, [](const Node&) { return true; });
            // Reached only if `walk_tree` returned, which means the stop was swallowed like an
            // unreadable listing under the `skip` policy.
            ADD_FAILURE() << "the stop was taken for an unreadable listing";
        } catch (const Exception& e) {
            EXPECT_EQ(e.code(), stopped);
        }
    }
}

}  // namespace
}  // namespace backup::test
