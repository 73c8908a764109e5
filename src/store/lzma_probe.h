// Whether a payload is worth a full compression: a fast LZMA pass over a few
// samples of it. A level-9 attempt on a 4 MiB block of incompressible data
// (media, archives, encrypted files) costs seconds only to be thrown away;
// the probe costs a millisecond or two and lets such payloads be stored as is.
#pragma once

#include <cstddef>
#include <cstdint>

namespace backup::lzma {

// The bytes the probe reads: the whole payload up to this, else evenly
// spaced samples adding up to it.
inline constexpr size_t kProbeBytes = 64 * 1024;
inline constexpr size_t kProbeSamples = 4;

// True when the samples shrink below 98 % of their size at the lowest preset.
bool worth_compressing(const uint8_t* in, size_t length);

}  // namespace backup::lzma
