#include "src/store/lzma_probe.h"

#include <lzma.h>

#include <cstring>
#include <vector>

#include "src/store/lzma_codec.h"
#include "src/store/lzma_memory.h"

namespace backup::lzma {
namespace {

// A payload must shrink by 2 % in the probe to be tried at level 9: what
// shrinks less is not worth the time, and level 9 rarely turns it around.
constexpr size_t kWorthPercent = 98;

// The probed bytes: the payload itself when it is short, else samples from
// its start to its end, so that a file's header or tail alone does not decide.
std::vector<uint8_t> probed_bytes(const uint8_t* in, size_t length) {
    if (length <= kProbeBytes) return std::vector<uint8_t>(in, in + length);
    constexpr size_t kSample = kProbeBytes / kProbeSamples;
    std::vector<uint8_t> samples(kProbeBytes);
    for (size_t i = 0; i < kProbeSamples; ++i) {
        const size_t at = (length - kSample) / (kProbeSamples - 1) * i;
        std::memcpy(samples.data() + i * kSample, in + at, kSample);
    }
    return samples;
}

}  // namespace

bool worth_compressing(const uint8_t* in, size_t length) {
    if (length == 0) return false;
    const std::vector<uint8_t> probed = probed_bytes(in, length);
    lzma_options_lzma opt{};
    lzma_lzma_preset(&opt, 0);
    opt.dict_size = dictionary_for(probed.size());
    const lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
    // Room for the worthwhile result only: liblzma stops as soon as it is exceeded.
    std::vector<uint8_t> out(probed.size() * kWorthPercent / 100);
    size_t out_length = 0;
    const lzma_ret rc = lzma_raw_buffer_encode(filters, system_memory(), probed.data(),
                                               probed.size(), out.data(), &out_length, out.size());
    return rc == LZMA_OK;
}

}  // namespace backup::lzma
