#include "src/config/locator_cipher.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <vector>

#include "src/base/hex.h"

namespace backup {
namespace {

InstallationKey sample_key(uint8_t seed) {
    InstallationKey key;
    for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(seed * 31 + i);
    return key;
}

// Deciphers with OpenSSL directly, so the stored layout is checked apart
// from the program's own reader.
std::vector<uint8_t> plain_bytes(const LocatorKey& key, const std::string& hex) {
    std::vector<uint8_t> data = parse_hex_lower(hex).value();
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    int produced = 0;
    EVP_DecryptInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key.key.data(), key.iv.data());
    EVP_CIPHER_CTX_set_padding(ctx, 0);
    EVP_DecryptUpdate(ctx, data.data(), &produced, data.data(), static_cast<int>(data.size()));
    EVP_CIPHER_CTX_free(ctx);
    return data;
}

std::vector<uint8_t> expected_layout(const std::vector<uint16_t>& units, size_t padded_size) {
    std::vector<uint8_t> bytes;
    for (const uint16_t unit : units) {
        bytes.push_back(static_cast<uint8_t>(unit));
        bytes.push_back(static_cast<uint8_t>(unit >> 8));
    }
    bytes.push_back(0);
    bytes.push_back(0);
    bytes.resize(padded_size, 0xCC);
    return bytes;
}

TEST(ConfigLocatorCipher, StoresUtf16WithNulAndCcPaddingToWholeBlocks) {
    const LocatorKey key = derive_locator_key(sample_key(1));
    const struct {
        std::string text;
        std::vector<uint16_t> units;
        size_t bytes;
    } cases[] = {
        {"", {}, 16},
        {"abcdefg", {'a', 'b', 'c', 'd', 'e', 'f', 'g'}, 16},  // 16 bytes with NUL: no padding
        {"abcdefgh", {'a', 'b', 'c', 'd', 'e', 'f', 'g', 'h'}, 32},
        {"file:///中", {'f', 'i', 'l', 'e', ':', '/', '/', '/', 0x4E2D}, 32},
        {"x\U0001F600", {'x', 0xD83D, 0xDE00}, 16},  // a surrogate pair
        {"/a\xff\x80"
         "b",
         {'/', 'a', 0xDCFF, 0xDC80, 'b'},
         16},  // bytes that are not UTF-8
    };
    for (const auto& c : cases) {
        const std::string hex = encipher_locator(key, c.text);
        EXPECT_EQ(hex.size(), 2 * c.bytes) << c.text;
        EXPECT_EQ(plain_bytes(key, hex), expected_layout(c.units, c.bytes)) << c.text;
        EXPECT_EQ(decipher_locator(key, hex), c.text);
    }
}

TEST(ConfigLocatorCipher, MalformedTextReadsEmpty) {
    const LocatorKey key = derive_locator_key(sample_key(1));
    const std::string good = encipher_locator(key, "net://192.168.1.20");
    const std::string texts[] = {
        "",         good.substr(0, 31),   good.substr(0, good.size() - 1),
        good + "0", std::string(32, 'A'), good.substr(0, 30) + "zz",
    };
    for (const std::string& text : texts) EXPECT_EQ(decipher_locator(key, text), "") << text;
    EXPECT_EQ(decipher_locator(key, good), "net://192.168.1.20");
}

TEST(ConfigLocatorCipher, KeyAndIvFollowTheInstallationKey) {
    const LocatorKey first = derive_locator_key(sample_key(1));
    const LocatorKey second = derive_locator_key(sample_key(2));
    EXPECT_NE(first.key, second.key);
    EXPECT_NE(first.iv, second.iv);
    EXPECT_NE(first.key, first.iv);
    EXPECT_EQ(derive_locator_key(sample_key(1)).key, first.key);

    const std::string hex = encipher_locator(first, "file:///srv/repo");
    EXPECT_NE(encipher_locator(second, "file:///srv/repo"), hex);
    EXPECT_NE(decipher_locator(second, hex), "file:///srv/repo");
}

}  // namespace
}  // namespace backup
