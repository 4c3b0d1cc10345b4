/*
 * Checks SHA256 in two ways: against fixed input and digest pairs, and against OpenSSL over a run
 * of generated inputs. Both tests compare lowercase hex text, which evpHex builds from OpenSSL's
 * raw bytes, so the expected side of the second test shares no hashing code with the class it
 * checks.
 */
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "protocol/SHA256.h"

namespace gw {
namespace {

std::string evpHex(const std::string& bytes) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), md, &length, EVP_sha256(), nullptr), 1);
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    // Only the count that EVP_Digest wrote is read, 32 bytes for SHA-256, not the whole buffer.
    // The high half of a byte goes first: 0xba gives "ba".
    for (unsigned int i = 0; i < length; ++i) {
        text.push_back(digits[md[i] >> 4]);
        text.push_back(digits[md[i] & 0x0F]);
    }
    return text;
}

TEST(SHA256, PublishedVectors) {
    const struct {
        std::string input;
        const char* digest;
    } cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1'000'000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SHA256::hex(c.input), c.digest) << c.input.size() << " bytes";
    }
}

// Every length around the 64-byte block and its 56-byte padding limit, with NUL and high bytes,
// agrees with OpenSSL's EVP digest.
TEST(SHA256, AgreesWithEVPAcrossBlockBoundaries) {
    // Lengths 0 to 200 cross three block ends (64, 128, 192) and the padding limits before them
    // (56, 120, 184).
    for (std::size_t size = 0; size <= 200; ++size) {
        std::string bytes;
        for (std::size_t i = 0; i < size; ++i) bytes.push_back(static_cast<char>((i * 151 + size) & 0xFF));
        const std::string hex = SHA256::hex(bytes);
        EXPECT_EQ(hex, evpHex(bytes)) << size << " bytes";
        const auto raw = SHA256::digest(bytes);
        // Ties digest() to hex() by the first byte alone.
        EXPECT_EQ(hex.substr(0, 2), (std::string{"0123456789abcdef"[raw[0] >> 4], "0123456789abcdef"[raw[0] & 0xF]}));
    }
}

}  // namespace
}  // namespace gw
