// The running digest fed by many workers out of order: parked pieces go in
// at their turn, the parking space bounds how many wait, and an abandoned
// digest lets every waiter go and gives its places back.
#include "src/content/ordered_digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "src/base/exception.h"
#include "src/crypto/sha.h"

namespace backup {
namespace {

std::vector<std::vector<uint8_t>> pieces(size_t count) {
    std::mt19937 gen(7);
    std::vector<std::vector<uint8_t>> out(count);
    for (auto& piece : out) {
        piece.resize(1 + gen() % 5000);
        for (uint8_t& b : piece) b = static_cast<uint8_t>(gen());
    }
    return out;
}

Id serial_digest(const std::vector<std::vector<uint8_t>>& all) {
    Sha256 sha;
    for (const auto& piece : all) sha.update(piece.data(), piece.size());
    return sha.finish();
}

// Each of `threads` workers feeds the turns t, t + threads, ... after a
// shuffled pause, so turns arrive far out of order.
void feed_from_threads(OrderedDigest& digest, const std::vector<std::vector<uint8_t>>& all,
                       unsigned threads) {
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads; ++t) {
        workers.emplace_back([&, t] {
            std::mt19937 gen(t);
            for (size_t turn = t; turn < all.size(); turn += threads) {
                if (gen() % 3 == 0) std::this_thread::yield();
                // Owned by the digest while parked: the copy dies when it went in.
                auto copy = std::make_shared<std::vector<uint8_t>>(all[turn]);
                digest.feed(turn, std::shared_ptr<const uint8_t>(copy, copy->data()),
                            copy->size());
            }
        });
    }
    for (std::thread& w : workers) w.join();
}

TEST(OrderedDigestTest, PiecesOutOfOrderGoInAtTheirTurn) {
    const auto all = pieces(600);
    for (size_t places : {0, 1, 3, 64}) {
        auto space = std::make_shared<ParkingSpace>(places);
        OrderedDigest digest(places == 0 ? nullptr : space);
        feed_from_threads(digest, all, 8);
        EXPECT_EQ(digest.finish(), serial_digest(all)) << places << " places";
        // Every place taken was given back.
        for (size_t i = 0; i < places; ++i) EXPECT_TRUE(space->take()) << places << " places";
        EXPECT_FALSE(space->take());
    }
}

TEST(OrderedDigestTest, AbandoningReleasesWaitersAndParkedPieces) {
    auto space = std::make_shared<ParkingSpace>(2);
    OrderedDigest digest(space);
    const uint8_t byte = 1;
    // Turn 0 never comes: turns 1 and 2 park, turn 3 waits.
    digest.feed(1, std::make_shared<const uint8_t>(byte), 1);
    digest.feed(2, std::make_shared<const uint8_t>(byte), 1);
    EXPECT_FALSE(space->take());
    std::atomic<bool> thrown{false};
    std::thread waiter([&] {
        try {
            digest.feed(3, &byte, 1);
        } catch (const Exception& e) {
            thrown = e.code() == failed;
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));  // most often waiting by now
    digest.abandon();
    waiter.join();
    EXPECT_TRUE(thrown);
    EXPECT_TRUE(space->take());
    EXPECT_TRUE(space->take());
    EXPECT_THROW(digest.feed(0, &byte, 1), Exception);
}

}  // namespace
}  // namespace backup
