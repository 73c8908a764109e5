// How many objects may be compressed at once in the process. One LZMA
// encoder with the envelope's settings (4 MiB dictionary, BT4 match finder)
// needs about 47 MiB, and the object it works on a buffer pair of 8 MiB:
// eight workers compressing at once would hold some 440 MiB. Compressions
// are let in while their memory fits the budget, and always at least one,
// so the memory stays bounded whatever the worker count; the bytes written
// do not depend on it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace backup::lzma {

// The memory of one encoder with the envelope's settings, as liblzma counts it.
uint64_t encoder_memory();

class EncoderBudget {
  public:
    // `budget` bytes, `each` bytes per compression (at least one fits).
    EncoderBudget(uint64_t budget, uint64_t each);
    unsigned allowed() const { return allowed_; }

    // One place, held while it lives.
    class Ticket {
      public:
        explicit Ticket(EncoderBudget& budget);
        ~Ticket();
        Ticket(const Ticket&) = delete;
        Ticket& operator=(const Ticket&) = delete;

      private:
        EncoderBudget& budget_;
    };

  private:
    unsigned allowed_;
    unsigned in_use_ = 0;
    std::mutex mutex_;
    std::condition_variable freed_;
};

// The process-wide budget: 112 MiB, two compressions at once.
EncoderBudget& encoder_budget();

}  // namespace backup::lzma
