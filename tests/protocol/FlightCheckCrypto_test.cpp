// The primitives behind signed and sealed field messages, checked against OpenSSL used directly.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <type_traits>

#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

namespace Crypto = FlightCheckCrypto;

// These checks run at compile time. A secret that cannot be copied has one owner at a time, so no
// forgotten second copy can outlive it. Making one of these types copyable stops this file from
// compiling.
static_assert(!std::is_copy_constructible_v<Crypto::Ed25519PrivateKey>);
static_assert(!std::is_copy_assignable_v<Crypto::Ed25519PrivateKey>);
static_assert(!std::is_copy_constructible_v<Crypto::X25519PrivateKey>);
static_assert(!std::is_copy_constructible_v<Crypto::SecretBytes>);
// A key has to be movable, because it can't be copied, and the move must not throw. A throwing
// move could fail halfway through handing over the only copy of the key.
static_assert(std::is_nothrow_move_constructible_v<Crypto::Ed25519PrivateKey>);

// Reads two digits per byte, so "0b" becomes the one byte 0x0b. The bound i + 1 < size leaves out
// a last unpaired digit without a word, so a vector typed with an odd number of digits comes out
// short.
std::string hexBytes(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

// Fills the buffer in place through data(). Returning by value works although SecretBytes can't be
// copied, because the value is moved out or built directly in the caller.
Crypto::SecretBytes secret(std::string_view bytes) {
    Crypto::SecretBytes value(bytes.size());
    std::copy(bytes.begin(), bytes.end(), value.data());
    return value;
}

// AES-256-GCM sealing as the scanner does it, with OpenSSL directly.
struct Sealed {
    // As long as the plaintext: GCM encrypts as a stream and adds no padding.
    std::string ciphertext;
    // Kept apart from the ciphertext, since aes256GCMOpen takes the two as separate arguments.
    std::string tag;
};
// The order of the calls matters: key and nonce first, then the additional data, then the
// plaintext, then the final step, and only after that the tag. The key must be 32 bytes and the
// nonce 12, because OpenSSL takes both as bare pointers and reads those lengths whatever the views
// say.
Sealed referenceSeal(std::string_view key, std::string_view nonce, std::string_view plaintext, std::string_view aad) {
    std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> context(EVP_CIPHER_CTX_new(), &EVP_CIPHER_CTX_free);
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    // EXPECT rather than ASSERT, since a fatal assertion returns without a value and so can't be
    // used in a function that returns one.
    EXPECT_EQ(EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, k, n), 1);
    int length = 0;
    // A null output buffer tells OpenSSL that the input is additional data: authenticated, but not
    // encrypted.
    EVP_EncryptUpdate(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                      static_cast<int>(aad.size()));
    Sealed sealed{std::string(plaintext.size(), '\0'), std::string(16, '\0')};
    EVP_EncryptUpdate(context.get(), reinterpret_cast<unsigned char*>(sealed.ciphertext.data()), &length,
                      reinterpret_cast<const unsigned char*>(plaintext.data()), static_cast<int>(plaintext.size()));
    // GCM has no bytes left to write here, so no output buffer is needed. The call is still
    // required, because it completes the tag read on the next line.
    EVP_EncryptFinal_ex(context.get(), nullptr, &length);
    EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, 16, sealed.tag.data());
    return sealed;
}

// The digest of "abc" is a published vector, so it holds without any other implementation. The
// empty input is compared with the reference helper instead.
TEST(FieldMessageCrypto, SHA256MatchesTheKnownAnswer) {
    const auto digest = Crypto::sha256("abc");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest.data()), digest.size()),
              hexBytes("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    const auto empty = Crypto::sha256("");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(empty.data()), empty.size()), test::referenceSHA256(""));
}

// Signs with our key and verifies twice, once with the reference helper and once with
// ed25519Verify. The first shows that others can read our signatures, the second that both halves
// of our own code agree.
TEST(FieldMessageCrypto, Ed25519SignaturesVerifyWithOpenSSL) {
    auto key = Crypto::Ed25519PrivateKey::generate();
    ASSERT_TRUE(key);
    const std::string publicKey = key->publicKey();
    ASSERT_EQ(publicKey.size(), 32u);
    const std::string message = FlightCheck::fieldMessage(FlightCheck::reportEnvelopeLabel, {"a", "b"});
    const auto signature = key->sign(message);
    ASSERT_TRUE(signature);
    ASSERT_EQ(signature->size(), 64u);
    EXPECT_TRUE(test::referenceEd25519Verify(publicKey, *signature, message));
    EXPECT_TRUE(Crypto::ed25519Verify(publicKey, *signature, message));
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, *signature, message + "x"));
    std::string tampered = *signature;
    // Flips one bit in the first half of the 64-byte signature. One changed bit must be enough for
    // refusal.
    tampered[10] ^= 0x01;
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, tampered, message));
    // Drops the first byte, leaving 63. A signature of the wrong length must give false, not a
    // read past its end.
    EXPECT_FALSE(Crypto::ed25519Verify(publicKey, signature->substr(1), message));

    // Two keys are independent.
    auto other = Crypto::Ed25519PrivateKey::generate();
    ASSERT_TRUE(other);
    EXPECT_NE(other->publicKey(), publicKey);
    EXPECT_FALSE(Crypto::ed25519Verify(other->publicKey(), *signature, message));
}

// After a move the source holds no key. It must answer with no signature and an empty public key
// instead of crashing or signing with leftovers.
TEST(FieldMessageCrypto, MovedKeyNoLongerSigns) {
    auto key = Crypto::Ed25519PrivateKey::generate();
    ASSERT_TRUE(key);
    Crypto::Ed25519PrivateKey moved = std::move(*key);
    EXPECT_TRUE(moved.sign("m"));
    EXPECT_FALSE(key->sign("m"));  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(key->publicKey(), "");  // NOLINT(bugprone-use-after-move)
}

// With a public key of small order, a signature can verify without proving that anyone holds a
// private key. A non-canonical key gives one point a second spelling. Both the key check and
// ed25519Verify must refuse them, so a caller who skips the first is still covered.
TEST(FieldMessageCrypto, Ed25519KeysOfSmallOrderOrNonCanonicalAreRefused) {
    std::string identity(32, '\0');
    identity[0] = 1;
    // The prime is 2^255 - 19 and the bytes are little-endian, so this value is 18 above it and
    // would reduce to y = 18.
    std::string nonCanonical(32, '\xff');  // y = 2^255 - 1, above the field prime
    nonCanonical[31] = '\x7f';
    std::string orderTwo = nonCanonical;  // y = p - 1
    // From 2^255 - 1 down to p - 1 = 2^255 - 20 is 19, and 0xff - 19 = 0xec, so only the lowest
    // byte changes.
    orderTwo[0] = '\xec';
    const std::string orderEight = hexBytes("26e8958fc2b227b045c3f489f2ef98f0d5dfac05d3c63339b13802886d53fc05");
    std::string orderEightOtherSign = orderEight;
    // The top bit of the last byte holds the sign of x. Here 0x05 becomes 0x85: the same y, but
    // the mirrored point.
    orderEightOtherSign[31] = static_cast<char>(orderEightOtherSign[31] | 0x80);
    for (const std::string& key : {identity, nonCanonical, orderTwo, orderEight, orderEightOtherSign,
                                   std::string(32, '\0'), std::string(31, 'a'), std::string(33, 'a')}) {
        EXPECT_FALSE(Crypto::isAcceptableEd25519PublicKey(key));
        EXPECT_FALSE(Crypto::ed25519Verify(key, std::string(64, '\0'), "m"));
    }
    // A freshly made key must pass, or a check that refuses everything would pass this test too.
    auto key = Crypto::Ed25519PrivateKey::generate();
    ASSERT_TRUE(key);
    EXPECT_TRUE(Crypto::isAcceptableEd25519PublicKey(key->publicKey()));
}

// Each side combines its own private key with the other's public key, and both must reach the same
// 32 bytes. Our side runs through agree(), the peer's through OpenSSL.
TEST(FieldMessageCrypto, X25519AgreementMatchesOpenSSL) {
    auto ours = Crypto::X25519PrivateKey::generate();
    ASSERT_TRUE(ours);
    // The peer key pair is made and used with OpenSSL alone.
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> peer(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"),
                                                             &EVP_PKEY_free);
    ASSERT_TRUE(peer);
    std::string peerPublic(32, '\0');
    // Goes in as the size of the buffer and comes back as the number of bytes written, which is
    // why it is set again before the derivation below.
    std::size_t length = peerPublic.size();
    ASSERT_EQ(EVP_PKEY_get_raw_public_key(peer.get(), reinterpret_cast<unsigned char*>(peerPublic.data()), &length), 1);
    const std::string ourPublic = ours->publicKey();
    ASSERT_EQ(ourPublic.size(), 32u);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> ourPublicKey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(ourPublic.data()),
                                    32),
        &EVP_PKEY_free);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(peer.get(), nullptr),
                                                                        &EVP_PKEY_CTX_free);
    std::string expected(32, '\0');
    length = expected.size();
    ASSERT_EQ(EVP_PKEY_derive_init(context.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive_set_peer(context.get(), ourPublicKey.get()), 1);
    ASSERT_EQ(EVP_PKEY_derive(context.get(), reinterpret_cast<unsigned char*>(expected.data()), &length), 1);

    EXPECT_TRUE(Crypto::isAcceptableX25519PublicKey(peerPublic));
    const auto shared = ours->agree(peerPublic);
    ASSERT_TRUE(shared);
    EXPECT_EQ(shared->view(), expected);
}

// Multiplying one of these points by an X25519 private key gives all zeros whatever the key, so
// the result would be no secret at all. agree() must return nothing for them, and for a key of the
// wrong length.
TEST(FieldMessageCrypto, X25519AgreementWithASmallOrderPointIsRefused) {
    auto ours = Crypto::X25519PrivateKey::generate();
    ASSERT_TRUE(ours);
    std::string one(32, '\0');
    one[0] = 1;
    const std::string orderEight = hexBytes("e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800");
    for (const std::string& point : {std::string(32, '\0'), one, orderEight}) {
        EXPECT_FALSE(ours->agree(point));
    }
    EXPECT_FALSE(ours->agree(std::string(31, 'a')));
    EXPECT_FALSE(Crypto::isAcceptableX25519PublicKey(std::string(33, 'a')));
}

// The 42 bytes asked for need two SHA-256 blocks, 32 and then 10 of the next, so the chaining from
// block to block is tested as well.
TEST(FieldMessageCrypto, HKDFMatchesTheRFC5869Vector) {
    const std::string secret(22, '\x0b');
    const std::string salt = hexBytes("000102030405060708090a0b0c");
    const std::string info = hexBytes("f0f1f2f3f4f5f6f7f8f9");
    const auto key = Crypto::hkdfSHA256(secret, salt, info, 42);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->view(),
              hexBytes("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    EXPECT_FALSE(Crypto::hkdfSHA256(secret, salt, info, 0));
    // HKDF counts its blocks in one byte, so 255 × 32 = 8160 bytes is the most it can give. This
    // asks for 8161.
    EXPECT_FALSE(Crypto::hkdfSHA256(secret, salt, info, 255 * 32 + 1));
    // Secret and salt are the same for both keys and only the info differs. That difference alone
    // must keep the report key and the artifact key apart.
    const auto reportKey = Crypto::hkdfSHA256(secret, std::string(32, 's'), FlightCheck::reportKDFInfo, 32);
    const auto artifactKey = Crypto::hkdfSHA256(secret, std::string(32, 's'), FlightCheck::artifactKDFInfo, 32);
    ASSERT_TRUE(reportKey && artifactKey);
    EXPECT_NE(reportKey->view(), artifactKey->view());
}

// Seals with OpenSSL and opens with our code, then changes one input at a time. Every mismatch
// must give no plaintext at all.
TEST(FieldMessageCrypto, AESGCMOpensWhatOpenSSLSealed) {
    const std::string keyBytes(32, '\x42');
    const std::string nonce = hexBytes("000102030405060708090a0b");
    const std::string aad = FlightCheck::fieldMessage(FlightCheck::reportOuterLabel, {"contract", "key"});
    const std::string plaintext = "{\"report\":\"caf\xc3\xa9\"}";
    const Sealed sealed = referenceSeal(keyBytes, nonce, plaintext, aad);
    const auto key = secret(keyBytes);

    EXPECT_EQ(Crypto::aes256GCMOpen(key, nonce, sealed.ciphertext, sealed.tag, aad), plaintext);

    std::string badTag = sealed.tag;
    badTag[0] ^= 1;
    std::string badBox = sealed.ciphertext;
    badBox[3] ^= 1;
    std::string otherNonce = nonce;
    otherNonce[11] ^= 1;
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, nonce, sealed.ciphertext, badTag, aad));
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, nonce, badBox, sealed.tag, aad));
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, otherNonce, sealed.ciphertext, sealed.tag, aad));
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, nonce, sealed.ciphertext, sealed.tag, ""));
    // GCM itself allows tags shorter than 16 bytes, but a shorter tag is easier to guess. The
    // 15-byte tag is a true prefix, so only a length check refuses it.
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, nonce, sealed.ciphertext, sealed.tag.substr(0, 15), aad));
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, nonce.substr(0, 11), sealed.ciphertext, sealed.tag, aad));
    // 16 bytes would be a valid AES-128 key, so this shows that the key length is checked and
    // doesn't select another cipher.
    EXPECT_FALSE(Crypto::aes256GCMOpen(secret(std::string(16, '\x42')), nonce, sealed.ciphertext, sealed.tag, aad));
    EXPECT_FALSE(Crypto::aes256GCMOpen(secret(std::string(32, '\x43')), nonce, sealed.ciphertext, sealed.tag, aad));

    // Additional data binds in both directions: a box sealed without it fails when some is given,
    // and opens when none is.
    const Sealed sealedWithoutAAD = referenceSeal(keyBytes, nonce, plaintext, "");
    EXPECT_FALSE(Crypto::aes256GCMOpen(key, nonce, sealedWithoutAAD.ciphertext, sealedWithoutAAD.tag, aad));
    EXPECT_EQ(Crypto::aes256GCMOpen(key, nonce, sealedWithoutAAD.ciphertext, sealedWithoutAAD.tag, ""), plaintext);

    // An empty plaintext still has a tag to check. Success is an empty string, which differs from
    // the empty optional that means refusal.
    const Sealed empty = referenceSeal(keyBytes, nonce, "", aad);
    EXPECT_EQ(Crypto::aes256GCMOpen(key, nonce, empty.ciphertext, empty.tag, aad), "");
}

// Covers both move construction and move assignment. Assigning over "x" must replace the old
// contents, and each source must report size 0 afterwards.
TEST(FieldMessageCrypto, SecretBytesMoveLeavesNothingBehind) {
    Crypto::SecretBytes first = secret("top secret");
    Crypto::SecretBytes second = std::move(first);
    EXPECT_EQ(second.view(), "top secret");
    EXPECT_EQ(first.size(), 0u);  // NOLINT(bugprone-use-after-move)
    Crypto::SecretBytes third = secret("x");
    third = std::move(second);
    EXPECT_EQ(third.view(), "top secret");
    EXPECT_EQ(second.size(), 0u);  // NOLINT(bugprone-use-after-move)
}

}  // namespace
}  // namespace gw
