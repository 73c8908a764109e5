#include "src/config/volume_signature.h"

#include <algorithm>
#include <array>

#include "src/base/hex.h"
#include "src/crypto/sha.h"

namespace backup {
namespace {

// Not a secret: it only keeps the signature from being the bare serial's hash.
constexpr std::array<uint8_t, 32> kVolumeConstant = {
    0x53, 0x74, 0x6f, 0x77, 0x62, 0x6f, 0x78, 0x2d, 0x75, 0x73, 0x62, 0x2d, 0x76, 0x6f, 0x6c, 0x75,
    0x6d, 0x65, 0x3a, 0x9e, 0x41, 0x07, 0xd2, 0x6b, 0xc8, 0x13, 0x5a, 0xf0, 0x2e, 0x87, 0x64, 0xb9,
};

}  // namespace

std::string volume_signature(uint32_t volume_serial) {
    std::array<uint8_t, 36> input{};
    std::copy(kVolumeConstant.begin(), kVolumeConstant.end(), input.begin());
    for (int i = 0; i < 4; ++i) input[32 + i] = static_cast<uint8_t>(volume_serial >> (8 * i));
    const Id digest = sha256(input.data(), input.size());
    return hex_lower(digest.data(), digest.kBytes);
}

}  // namespace backup
