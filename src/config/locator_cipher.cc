/*
 * Enciphers and deciphers the locators kept in "repo.xml". derive_locator_key hashes a fixed label
 * with the installation key into an AES key and IV. encipher_locator turns UTF-8 into UTF-16LE
 * with a NUL, pads it to whole blocks, runs AES-128-CBC through OpenSSL and hex-encodes the
 * result. decipher_locator undoes these steps in reverse order.
 */
#include "src/config/locator_cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>
#include <vector>

#include "src/base/exception.h"
#include "src/base/hex.h"
#include "src/crypto/sha.h"

namespace backup {
namespace {

constexpr std::string_view kLocatorLabel = "Stowbox settings locator key v1";
constexpr size_t kBlock = 16;
constexpr uint8_t kPadding = 0xCC;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};

// AES-128-CBC over whole blocks, in place, without padding of its own.
void run_aes(const LocatorKey& key, std::vector<uint8_t>& data, bool encrypt) {
    // With padding switched off the data must already be whole 16-byte blocks: encipher pads
    // before calling, decipher checks the length first. Any OpenSSL failure raises instead of
    // leaving partial output.
    std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree> ctx(EVP_CIPHER_CTX_new());
    int produced = 0;
    int finished = 0;
    if (!ctx ||
        EVP_CipherInit_ex2(ctx.get(), EVP_aes_128_cbc(), key.key.data(), key.iv.data(),
                           encrypt ? 1 : 0, nullptr) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
        EVP_CipherUpdate(ctx.get(), data.data(), &produced, data.data(),
                         static_cast<int>(data.size())) != 1 ||
        EVP_CipherFinal_ex(ctx.get(), data.data() + produced, &finished) != 1)
        STOWBOX_THROW_MSG(failed, 0, "the cipher of a stored locator failed (OpenSSL)");
}

void append_unit(std::vector<uint8_t>& out, uint32_t unit) {
    // Low byte first, so each 16-bit unit is stored little-endian.
    out.push_back(static_cast<uint8_t>(unit & 0xFF));
    out.push_back(static_cast<uint8_t>(unit >> 8));
}

// Wide text is UTF-32 here; the stored form is UTF-16 as on the original
// platform. Lone surrogates (undecodable file-name bytes) pass as they are.
std::vector<uint8_t> utf16le_with_nul(std::wstring_view text) {
    std::vector<uint8_t> out;
    for (const wchar_t c : text) {
        const auto code = static_cast<uint32_t>(c);
        if (code >= 0x10000 && code <= 0x10FFFF) {
            // Example: U+1F600 minus 0x10000 is 0xF600, giving the high unit 0xD800 + 0x3D =
            // 0xD83D and the low unit 0xDC00 + 0x200 = 0xDE00.
            append_unit(out, 0xD800 + ((code - 0x10000) >> 10));
            append_unit(out, 0xDC00 + ((code - 0x10000) & 0x3FF));
        } else {
            append_unit(out, code & 0xFFFF);
        }
    }
    append_unit(out, 0);
    return out;
}

rtl::WString from_utf16le_until_nul(const std::vector<uint8_t>& bytes) {
    rtl::WString out;
    // The condition i + 1 < size drops a trailing odd byte; a high surrogate combines only with a
    // following low one, else each unit passes through on its own.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const uint32_t unit = bytes[i] | (static_cast<uint32_t>(bytes[i + 1]) << 8);
        if (unit == 0) break;
        const bool high = unit >= 0xD800 && unit <= 0xDBFF;
        if (high && i + 3 < bytes.size()) {
            const uint32_t next = bytes[i + 2] | (static_cast<uint32_t>(bytes[i + 3]) << 8);
            if (next >= 0xDC00 && next <= 0xDFFF) {
                out += static_cast<wchar_t>(0x10000 + ((unit - 0xD800) << 10) + (next - 0xDC00));
                i += 2;
                continue;
            }
        }
        out += static_cast<wchar_t>(unit);
    }
    return out;
}

}  // namespace

LocatorKey derive_locator_key(const InstallationKey& installation_key) {
    Sha256 hash;
    hash.update(kLocatorLabel);
    hash.update(installation_key.data(), installation_key.size());
    const Id digest = hash.finish();
    LocatorKey key;
    std::memcpy(key.key.data(), digest.data(), kBlock);
    std::memcpy(key.iv.data(), digest.data() + kBlock, kBlock);
    return key;
}

std::string encipher_locator(const LocatorKey& key, std::string_view locator) {
    std::vector<uint8_t> data = utf16le_with_nul(rtl::from_utf8(locator));
    // Example: "ab" gives two units and the NUL, 6 bytes, padded to 16 and written as 32 hex
    // digits; the padding after the NUL is dropped on reading because decoding stops there.
    if (data.size() % kBlock != 0)
        data.resize(data.size() + kBlock - data.size() % kBlock, kPadding);
    run_aes(key, data, true);
    return hex_lower(data.data(), data.size());
}

std::string decipher_locator(const LocatorKey& key, std::string_view text) {
    // Two hex digits per byte make one block 32 digits, so any other length cannot be ciphertext
    // and reads as empty without running the cipher.
    if (text.empty() || text.size() % (2 * kBlock) != 0) return {};
    auto data = parse_hex_lower(text);
    if (!data) return {};
    run_aes(key, *data, false);
    return rtl::to_utf8(from_utf16le_until_nul(*data));
}

}  // namespace backup
