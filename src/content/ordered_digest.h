// A running SHA-256 fed by several workers, each piece in its turn: a
// worker holding piece k waits until pieces 0..k-1 went in. A worker that
// fails abandons it, so that those waiting for its turn give up too.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "src/crypto/sha.h"

namespace backup {

class OrderedDigest {
  public:
    // Throws `failed` when an earlier piece was abandoned.
    void feed(uint64_t turn, const uint8_t* bytes, uint64_t length);
    void abandon();
    Id finish();

  private:
    std::mutex mutex_;
    std::condition_variable turned_;
    uint64_t next_ = 0;
    bool abandoned_ = false;
    Sha256 sha_;
};

}  // namespace backup
