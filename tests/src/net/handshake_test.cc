// The handshake's arithmetic, against a published AES-256 vector.
#include "src/net/handshake.h"

#include <gtest/gtest.h>

#include "src/crypto/sha.h"

namespace backup::net {
namespace {

TEST(Handshake, ResponseIsSha256OfBothHalvesEncryptedAsSingleBlocks) {
    // AES-256 of the zero block under the zero key (FIPS-197 style vector).
    const uint8_t zero_block_encrypted[16] = {0xdc, 0x95, 0xc0, 0x78, 0xa2, 0x40, 0x89, 0x89,
                                              0xad, 0x48, 0xa2, 0x14, 0x92, 0x84, 0x20, 0x87};
    uint8_t both[32];
    std::copy_n(zero_block_encrypted, 16, both);
    std::copy_n(zero_block_encrypted, 16, both + 16);  // no chaining: equal halves, equal blocks
    const Id expected = sha256(both, sizeof both);

    const Challenge response = challenge_response(InstallationKey{}, Challenge{});
    EXPECT_TRUE(std::equal(response.begin(), response.end(), expected.bytes.begin()));
}

TEST(Handshake, ResponseDependsOnKeyAndOnEachHalf) {
    InstallationKey key{};
    key[0] = 1;
    Challenge low{}, high{};
    low[0] = 1;
    high[31] = 1;
    const Challenge base = challenge_response(InstallationKey{}, Challenge{});
    EXPECT_NE(challenge_response(key, Challenge{}), base);
    EXPECT_NE(challenge_response(InstallationKey{}, low), base);
    EXPECT_NE(challenge_response(InstallationKey{}, high), base);
}

TEST(Handshake, ChallengesAreFresh) {
    EXPECT_NE(make_challenge(), make_challenge());
}

}  // namespace
}  // namespace backup::net
