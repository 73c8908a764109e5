// The connections of a NetRepo's store: a caller on one thread keeps to the
// first one; callers at once get more, up to the limit, then wait for one
// to be given back; a peer that refuses another connection, or an abort,
// leaves the open ones to serve and opens nothing more.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <stdexcept>
#include <thread>

#include "src/net/link_pool.h"
#include "src/net/memory_transport.h"

namespace backup::net {
namespace {

struct Link {
    MemoryTransport* transport;
    std::unique_ptr<NetConnection> connection;
};

Link memory_link() {
    auto owned = std::make_unique<MemoryTransport>();
    MemoryTransport* transport = owned.get();
    return {transport, std::make_unique<NetConnection>(std::move(owned))};
}

TEST(LinkPool, OneCallerKeepsToTheFirstConnectionAndCallersAtOnceOpenMoreUpToTheLimit) {
    auto first = std::make_shared<NetLink>(memory_link().connection);
    int opened = 0;
    LinkPool pool(first, [&] { return ++opened, memory_link().connection; }, 3);
    for (int i = 0; i < 3; ++i) {
        LinkPool::Lease lease = pool.take();
        EXPECT_EQ(&lease.link(), first.get());
    }
    EXPECT_EQ(opened, 0);

    std::optional<LinkPool::Lease> a(pool.take()), b(pool.take()), c(pool.take());
    EXPECT_EQ(opened, 2);
    EXPECT_EQ((std::set<NetLink*>{&a->link(), &b->link(), &c->link()}).size(), 3u);
    NetLink* const freed = &b->link();
    NetLink* got = nullptr;
    std::thread fourth([&] {
        LinkPool::Lease lease = pool.take();  // waits: the limit is reached
        got = &lease.link();
    });
    b.reset();
    fourth.join();
    EXPECT_EQ(got, freed);
    EXPECT_EQ(opened, 2);
}

TEST(LinkPool, ARefusedConnectionOrAnAbortLeavesTheOpenOnesServing) {
    for (const bool abort : {false, true}) {
        SCOPED_TRACE(abort ? "aborted" : "refused");
        Link first_link = memory_link();
        MemoryTransport* first_transport = first_link.transport;
        auto first = std::make_shared<NetLink>(std::move(first_link.connection));
        std::atomic<int> tried{0};
        LinkPool pool(first, [&]() -> std::unique_ptr<NetConnection> {
            ++tried;
            throw std::runtime_error("the peer admits no more from this address");
        }, 4);
        std::optional<LinkPool::Lease> held(pool.take());
        if (abort) {
            pool.abort();
            EXPECT_TRUE(first_transport->aborted());
        }
        NetLink* got = nullptr;
        std::thread second([&] {
            LinkPool::Lease lease = pool.take();  // waits for the one connection
            got = &lease.link();
        });
        if (!abort)
            while (tried == 0) std::this_thread::yield();  // the open was tried and refused
        held.reset();
        second.join();
        EXPECT_EQ(got, first.get());
        EXPECT_EQ(tried, abort ? 0 : 1) << "a refusal is not asked again";
    }
}

}  // namespace
}  // namespace backup::net
