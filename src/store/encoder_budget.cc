#include "src/store/encoder_budget.h"

#include <lzma.h>

#include <algorithm>

#include "src/platform/physical_memory.h"
#include "src/store/lzma_codec.h"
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

uint64_t encoder_memory() {
    lzma_options_lzma opt = encoder_options();
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1EXT, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    return lzma_raw_encoder_memusage(filters);
}

EncoderBudget::EncoderBudget(uint64_t budget, uint64_t each)
    : allowed_(static_cast<unsigned>(std::max<uint64_t>(1, budget / std::max<uint64_t>(1, each)))) {
}

EncoderBudget::Ticket::Ticket(EncoderBudget& budget) : budget_(budget) {
    std::unique_lock<std::mutex> lock(budget_.mutex_);
    budget_.freed_.wait(lock, [&] { return budget_.in_use_ < budget_.allowed_; });
    ++budget_.in_use_;
}

EncoderBudget::Ticket::~Ticket() {
    {
        std::lock_guard<std::mutex> lock(budget_.mutex_);
        --budget_.in_use_;
    }
    budget_.freed_.notify_one();
}

EncoderBudget& encoder_budget() {
    // The encoder and the buffer pair its object is decoded into and sealed from.
    static EncoderBudget budget(budget_bytes(), encoder_memory() + 2 * kMaxEnvelope);
    return budget;
}

}  // namespace backup::lzma
