#include "src/store/encoder_budget.h"

#include <lzma.h>

#include <algorithm>

#include "src/store/lzma_codec.h"
#include "src/store/object.h"

namespace backup::lzma {
namespace {

constexpr uint64_t kBudget = uint64_t{112} << 20;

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
    static EncoderBudget budget(kBudget, encoder_memory() + 2 * kMaxEnvelope);
    return budget;
}

}  // namespace backup::lzma
