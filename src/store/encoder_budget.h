// How much compression the process runs at once. One LZMA encoder with the
// envelope's settings needs about 47 MiB for a 4 MiB payload (its dictionary
// and BT4 tables), far less for a small one, and the object it works on a
// buffer pair of 8 MiB. Compressions are let in while their memory fits the
// budget, and always at least one, so the memory stays bounded whatever the
// worker count, and small objects do not queue behind the room a large one
// would need; the bytes written do not depend on it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

#include "src/store/lzma_codec.h"

namespace backup::lzma {

// The memory of one encoder for a payload of `length` bytes, as liblzma counts it.
uint64_t encoder_memory(size_t length = kLargestDictionary);

class EncoderBudget {
  public:
    // `budget` bytes; `largest` bytes for the largest compression.
    EncoderBudget(uint64_t budget, uint64_t largest);
    // How many of the largest compressions fit at once (at least one).
    unsigned allowed() const { return allowed_; }
    uint64_t largest() const { return largest_; }

    // Room for one compression of `bytes` (the largest by default), held
    // while it lives.
    class Ticket {
      public:
        explicit Ticket(EncoderBudget& budget) : Ticket(budget, budget.largest()) {}
        Ticket(EncoderBudget& budget, uint64_t bytes);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        EncoderBudget& budget_;
        uint64_t bytes_;
    };

  private:
    uint64_t budget_;
    uint64_t largest_;
    unsigned allowed_;
    uint64_t in_use_ = 0;  // bytes
    unsigned inside_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// The process-wide budget: a sixteenth of the machine's memory, at least
// 112 MiB (two of the largest compressions at once).
EncoderBudget& encoder_budget();

// What a compression of a payload of `length` bytes takes from the budget:
// its encoder and the buffer pair.
uint64_t compression_memory(size_t length);

}  // namespace backup::lzma
