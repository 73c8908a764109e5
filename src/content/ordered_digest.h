// A running SHA-256 fed by several workers, each piece in its turn. A piece
// whose turn has not come is either parked (kept, with what owns its bytes,
// and fed by whichever worker closes the gap before it) or, when its parking
// space is full, its worker waits for the turn. Parking lets a worker go on
// to other work instead of idling behind a slow earlier piece. A worker that
// fails abandons the digest, so that those waiting for its turn give up too.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include "src/crypto/sha.h"

namespace backup {

// Places for parked pieces, shared by the digests of one run so that the
// buffers they keep stay bounded together.
class ParkingSpace {
  public:
    explicit ParkingSpace(size_t places) : free_(places) {}
    bool take() {
        size_t free = free_.load();
        while (free > 0)
            if (free_.compare_exchange_weak(free, free - 1)) return true;
        return false;
    }
    void give_back() { free_.fetch_add(1); }

  private:
    std::atomic<size_t> free_;
};

class OrderedDigest {
  public:
    // Without a space nothing is parked: every piece waits for its turn.
    explicit OrderedDigest(std::shared_ptr<ParkingSpace> space = nullptr)
        : space_(std::move(space)) {}
    ~OrderedDigest() { abandon(); }  // gives back the places still held
    OrderedDigest(const OrderedDigest&) = delete;
    OrderedDigest& operator=(const OrderedDigest&) = delete;

    // Returns once the piece went in or was parked. Throws `failed` when an
    // earlier piece was abandoned.
    void feed(uint64_t turn, std::shared_ptr<const uint8_t> bytes, uint64_t length);
    // Never parks: `bytes` need only live until it returns.
    void feed(uint64_t turn, const uint8_t* bytes, uint64_t length);
    void abandon();
    // Until `turns` pieces went in (true) or the digest was abandoned (false).
    bool wait_for(uint64_t turns);
    bool abandoned();
    // Once every piece went in.
    Id finish();

  private:
    struct Piece {
        std::shared_ptr<const uint8_t> bytes;
        uint64_t length = 0;
    };
    void feed_piece(uint64_t turn, Piece piece, bool may_park);
    // Lock held, `turn` == next_: feeds the piece and every parked one after it.
    void run_from(std::unique_lock<std::mutex>& lock, Piece piece);

    const std::shared_ptr<ParkingSpace> space_;
    std::mutex mutex_;
    std::condition_variable turned_;
    uint64_t next_ = 0;  // advanced only after its piece went in: one feeder at a time
    bool abandoned_ = false;
    std::map<uint64_t, Piece> parked_;
    Sha256 sha_;
};

}  // namespace backup
