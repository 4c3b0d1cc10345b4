// The primitives the services' side adds: AES-256-GCM sealing against opening, and private keys
// written out and read back (a service's key files).
#include "protocol/FlightCheckCrypto.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace gw {
namespace {

namespace Crypto = FlightCheckCrypto;

// Makes a key of full length from one repeated character, so different characters give different
// keys and the runs can be repeated.
Crypto::SecretBytes keyOf(char fill) {
    Crypto::SecretBytes key(Crypto::aesGCMKeyBytes);
    std::fill(key.data(), key.data() + key.size(), static_cast<unsigned char>(fill));
    return key;
}

TEST(CryptoSealing, SealedBoxOpensAndAnyChangedByteIsRefused) {
    const auto key = keyOf('k');
    const std::string nonce(Crypto::aesGCMNonceBytes, 'n');
    const std::string aad = "outer message";
    // The empty text is the edge case: its sealed box consists of the tag alone.
    for (const std::string& plaintext : {std::string(), std::string("payload"), std::string(5000, 'p')}) {
        const auto sealed = Crypto::aes256GCMSeal(key, nonce, plaintext, aad);
        ASSERT_TRUE(sealed);
        // GCM does not pad, so "payload" becomes 7 bytes of ciphertext followed by the tag.
        ASSERT_EQ(sealed->size(), plaintext.size() + Crypto::aesGCMTagBytes);
        const auto open = [&](std::string_view box, std::string_view additional) {
            // The tag is at the end of the box. The box must be at least as long as the tag, or
            // this unsigned subtraction would wrap around.
            const std::size_t split = box.size() - Crypto::aesGCMTagBytes;
            return Crypto::aes256GCMOpen(key, nonce, box.substr(0, split), box.substr(split), additional);
        };
        EXPECT_EQ(open(*sealed, aad), plaintext);
        // Runs over ciphertext and tag alike, flipping one bit at each position.
        for (std::size_t at = 0; at < sealed->size(); ++at) {
            std::string changed = *sealed;
            changed[at] = static_cast<char>(changed[at] ^ 0x01);
            EXPECT_FALSE(open(changed, aad)) << at;
        }
        // The additional data is not stored in the box but is covered by the tag, so one different
        // letter is enough for a refusal.
        EXPECT_FALSE(open(*sealed, "outer messagf"));
    }
    // GCM is used here with a nonce of fixed length and a 256-bit key: 11 bytes are too few for
    // the nonce, and 16 bytes would be an AES-128 key.
    EXPECT_FALSE(Crypto::aes256GCMSeal(key, std::string(11, 'n'), "x", aad));
    EXPECT_FALSE(Crypto::aes256GCMSeal(Crypto::SecretBytes(16), nonce, "x", aad));
}

TEST(CryptoSealing, PrivateKeysReadBackFromTheirBytes) {
    const auto signing = Crypto::Ed25519PrivateKey::generate();
    const auto seed = signing->seed();
    ASSERT_TRUE(seed);
    const auto restored = Crypto::Ed25519PrivateKey::fromSeed(seed->view());
    ASSERT_TRUE(restored);
    EXPECT_EQ(restored->publicKey(), signing->publicKey());
    // Signing with the restored key and verifying with the original public key shows that the
    // private half came back too.
    EXPECT_TRUE(Crypto::ed25519Verify(signing->publicKey(), *restored->sign("message"), "message"));

    const auto agreeing = Crypto::X25519PrivateKey::generate();
    const auto bytes = agreeing->privateBytes();
    ASSERT_TRUE(bytes);
    const auto again = Crypto::X25519PrivateKey::fromPrivateBytes(bytes->view());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), agreeing->publicKey());
    const auto peer = Crypto::X25519PrivateKey::generate();
    // Each side combines its own private key with the other's public key, and both must reach the
    // same secret; the restored key stands on one side.
    EXPECT_EQ(again->agree(peer->publicKey())->view(), peer->agree(agreeing->publicKey())->view());

    // Both kinds of key take 32 bytes, so one byte fewer and one byte more are refused.
    EXPECT_FALSE(Crypto::Ed25519PrivateKey::fromSeed(std::string(31, 's')));
    EXPECT_FALSE(Crypto::X25519PrivateKey::fromPrivateBytes(std::string(33, 's')));
}

}  // namespace
}  // namespace gw
