// Reproducible pseudo-random contents for tests: the same length and seed
// give the same bytes on every run, as text or as a byte vector.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace backup::test {

template <class Bytes>
Bytes random_fill(size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    Bytes out(n, 0);
    for (auto& b : out) b = static_cast<typename Bytes::value_type>(gen());
    return out;
}

inline std::string random_string(size_t n, unsigned seed) {
    return random_fill<std::string>(n, seed);
}
inline std::vector<uint8_t> random_bytes(size_t n, unsigned seed) {
    return random_fill<std::vector<uint8_t>>(n, seed);
}

}  // namespace backup::test
