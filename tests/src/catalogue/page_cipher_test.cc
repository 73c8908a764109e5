/*
 * Checks the page cipher against fixed vectors and fixture files: the derived key, a per-page key
 * and the IVs of pages 1 and 2, and the layout of an encrypted page 1 at three page sizes. It also
 * checks that the plaintext twins encrypt page by page to the encrypted fixtures and back, and
 * that the older page-1 layout still reads. Decryption with the other key must report failure, so
 * the tests cover key checking as well as both directions.
 */
#include "src/catalogue/page_cipher.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/src/catalogue/test_support.h"

namespace backup {
namespace {

using test::Bytes;

// Two lowercase digits per byte, high nibble first: 0x3a gives "3a". The default count is
// sizeof(Array), which covers a whole std::array; for a vector the count must be passed.
template <class Array>
std::string hex(const Array& bytes, size_t count = sizeof(Array)) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        out += kDigits[bytes[i] >> 4];
        out += kDigits[bytes[i] & 15];
    }
    return out;
}

// Pins the derivation for the fixture key. page_iv takes only the page number, so its vectors do
// not depend on the key.
TEST(catalogue_page_cipher, KeyAndIvVectors) {
    const PageCipher cipher(test::fixture_key());
    EXPECT_EQ(hex(cipher.derived_key()),
              "429c0f5744662729924e804a9b86b1f0338db1d187263423f4b7b953dd083bdf");
    EXPECT_EQ(hex(cipher.page_key(1)),
              "3ac39c4702ec57e50bb6455d93347a4112cc73ef2fa05998c19f7075e3f7b2be");
    EXPECT_EQ(hex(page_iv(1)), "20d7420f9c37a35dca6fe92a1c6999a9");
    EXPECT_EQ(hex(page_iv(2)), "b2547aac5270eef583e1d267a725d988");
}

// Any page 1 under the fixture key: the magic encrypts alone, so its first
// eight bytes never change; bytes 16..23 stay readable.
TEST(catalogue_page_cipher, FirstPageLayout) {
    // 65536 is the largest page size, which the header stores in its two bytes as 1.
    for (uint32_t size : {512u, 4096u, 65536u}) {
        Bytes page(size, 0x5a);
        std::memcpy(page.data(), kDatabaseMagic.data(), 16);
        // Bytes 16..23 of the SQLite header: the page size big-endian (for 4096, 0x10 0x00; for
        // 65536, 0x00 0x01), the write and read format versions 1 and 1, no reserved bytes, and
        // the payload fractions 64, 32 and 32.
        const uint8_t header[8] = {
            static_cast<uint8_t>(size >> 8), static_cast<uint8_t>(size >> 16), 1, 1, 0, 64, 32, 32};
        std::memcpy(page.data() + 16, header, 8);
        const Bytes plain = page;

        const PageCipher cipher(test::fixture_key());
        cipher.encrypt(1, page.data(), page.size());
        EXPECT_EQ(hex(page, 8), "701984fbc6be3c82") << size;
        EXPECT_EQ(0, std::memcmp(page.data() + 16, header, 8)) << size;
        // page1_size reads the size from the header bytes that stayed readable.
        EXPECT_EQ(cipher.page1_size(page.data()), size);

        // The wrong-key attempt works on a copy, so a failed decrypt cannot alter the page that
        // the right key decrypts next.
        Bytes wrong = page;
        EXPECT_FALSE(PageCipher(test::other_key()).decrypt(1, wrong.data(), wrong.size()));
        ASSERT_TRUE(cipher.decrypt(1, page.data(), page.size()));
        EXPECT_EQ(page, plain) << size;
    }
}

// Base for tests that need the fixture files; its SetUp fails when they are missing.
class catalogue_page_cipher_fixtures : public test::CodecFixtures {};

// Page by page, the plaintext twins encrypt to the fixtures and back.
TEST_F(catalogue_page_cipher_fixtures, EncryptsThePlainTwinsByteForByte) {
    const PageCipher cipher(test::fixture_key());
    for (auto [name, size] : {std::pair{"fixture-4096", 4096u}, std::pair{"fixture-512", 512u}}) {
        const Bytes plain =
            test::read_bytes(test::fixture_dir() / (std::string(name) + ".plain.db"));
        const Bytes sealed =
            test::read_bytes(test::fixture_dir() / (std::string(name) + ".aes256cbc.db"));
        ASSERT_EQ(plain.size(), sealed.size()) << name;
        ASSERT_EQ(plain.size() % size, 0u) << name;
        for (size_t at = 0; at < plain.size(); at += size) {
            // Pages are numbered from 1: with 4096-byte pages, offset 4096 is page 2.
            const uint32_t page = static_cast<uint32_t>(at / size + 1);
            Bytes out(plain.begin() + at, plain.begin() + at + size);
            cipher.encrypt(page, out.data(), size);
            EXPECT_TRUE(std::equal(out.begin(), out.end(), sealed.begin() + at))
                << name << " page " << page;
            ASSERT_TRUE(cipher.decrypt(page, out.data(), size));
            EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin() + at))
                << name << " page " << page;
        }
    }
}

// The older layout encrypts page 1 whole; its size still reads from 32 bytes.
TEST_F(catalogue_page_cipher_fixtures, ReadsTheOlderFirstPageLayout) {
    const PageCipher cipher(test::fixture_key());
    Bytes legacy = test::read_bytes(test::fixture_dir() / "fixture-4096-legacy.aes256cbc.db");
    const Bytes plain = test::read_bytes(test::fixture_dir() / "fixture-4096.plain.db");
    ASSERT_EQ(legacy.size(), plain.size());
    // In this layout bytes 16..23 are encrypted, so they give no page size.
    EXPECT_EQ(header_page_size(legacy.data() + 16), 0u);
    // The size then depends on the key: the right key gives 4096, the other key gives 0.
    EXPECT_EQ(cipher.page1_size(legacy.data()), 4096u);
    EXPECT_EQ(PageCipher(test::other_key()).page1_size(legacy.data()), 0u);

    // The wrong key works on a copy of the first page, leaving legacy untouched for the right-key
    // decrypt.
    Bytes wrong(legacy.begin(), legacy.begin() + 4096);
    EXPECT_FALSE(PageCipher(test::other_key()).decrypt(1, wrong.data(), wrong.size()));
    ASSERT_TRUE(cipher.decrypt(1, legacy.data(), 4096));
    EXPECT_TRUE(std::equal(legacy.begin(), legacy.begin() + 4096, plain.begin()));
}

}  // namespace
}  // namespace backup
