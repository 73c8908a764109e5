#include "src/store/encoder_budget.h"

#include <lzma.h>

#include <algorithm>

#include "src/platform/physical_memory.h"
#include "src/store/object.h"

namespace backup::lzma {
namespace {

// At least two compressions at once; more on machines with the memory for
// them (a sixteenth of it), so that compressing a large repository scales
// with the cores where it can without crowding a small desktop.
uint64_t budget_bytes() {
    constexpr uint64_t kFloor = uint64_t{112} << 20;
    return std::max(kFloor, physical_memory() / 16);
}

}  // namespace

uint64_t encoder_memory(size_t length) {
    lzma_options_lzma opt = encoder_options(length);
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

uint64_t compression_memory(size_t length) {
    return encoder_memory(length) + 2 * kMaxEnvelope;
}

EncoderBudget::EncoderBudget(uint64_t budget, uint64_t largest)
    : budget_(budget),
      largest_(std::max<uint64_t>(1, largest)),
      allowed_(static_cast<unsigned>(std::max<uint64_t>(1, budget / largest_))) {}

EncoderBudget::Ticket::Ticket(EncoderBudget& budget, uint64_t bytes)
    : budget_(budget), bytes_(bytes) {
    std::unique_lock<std::mutex> lock(budget_.mutex_);
    budget_.freed_.wait(lock, [&] {
        return budget_.inside_ == 0 || budget_.in_use_ + bytes_ <= budget_.budget_;
    });
    budget_.in_use_ += bytes_;
    ++budget_.inside_;
}

EncoderBudget::Ticket::~Ticket() {
    {
        std::lock_guard<std::mutex> lock(budget_.mutex_);
        budget_.in_use_ -= bytes_;
        --budget_.inside_;
    }
    // Room freed may let in several small ones.
    budget_.freed_.notify_all();
}

EncoderBudget& encoder_budget() {
    static EncoderBudget budget(budget_bytes(), compression_memory(kLargestDictionary));
    return budget;
}

}  // namespace backup::lzma
