#include <gtest/gtest.h>

#include <openssl/bio.h>
#include <openssl/buffer.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/KeyFile.h"
#include "services/common/ReconciliationReceipt.h"
#include "tests/services/common/ServicesTestFiles.h"

namespace gw::services {
namespace {

namespace Receipt = ReconciliationReceipt;
using FlightCheckCrypto::Ed25519PrivateKey;

TEST(ServicesReconciliationReceipt, VerifiesWhatWasIssuedAndNothingChanged) {
    const auto key = Ed25519PrivateKey::generate();
    ASSERT_TRUE(key);
    const std::map<std::string, std::string> keys = {{"receipt-1", key->publicKey()}};
    const Receipt::Claims claims{"https://scanner.glintwatch.example", "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                                 "not_admitted", 1'765'000'000};
    const std::string receipt = Receipt::issue(claims, *key, "receipt-1").value();
    EXPECT_EQ(Receipt::verify(receipt, keys), claims);

    // Every single changed character is refused.
    for (std::size_t i = 0; i < receipt.size(); ++i) {
        std::string changed = receipt;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(Receipt::verify(changed, keys)) << i;
    }
    EXPECT_FALSE(Receipt::verify(receipt, {{"receipt-2", key->publicKey()}}));
    EXPECT_FALSE(Receipt::verify(receipt, {{"receipt-1", Ed25519PrivateKey::generate()->publicKey()}}));
    EXPECT_FALSE(Receipt::verify(receipt + ".x", keys));
    EXPECT_FALSE(Receipt::verify(receipt.substr(0, receipt.rfind('.')), keys));
    // A disposition outside the three, or an upper-case reservation, is refused though signed.
    EXPECT_FALSE(Receipt::verify(Receipt::issue({claims.issuer, claims.reservationID, "admitted", 1}, *key, "receipt-1").value(),
                                 keys));
    EXPECT_FALSE(Receipt::verify(
        Receipt::issue({claims.issuer, "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "not_admitted", 1}, *key, "receipt-1").value(),
        keys));
    // A text that is not UTF-8 is no receipt at all.
    EXPECT_FALSE(Receipt::issue({"\xff", claims.reservationID, "not_admitted", 1}, *key, "receipt-1"));
}

// The PKCS #8 text OpenSSL writes for a key, as key files written before were made.
std::string pkcs8Text(const Ed25519PrivateKey& key) {
    const auto seed = key.seed().value();
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> raw(
        EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(seed.view().data()),
                                     seed.size()),
        &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!raw || !bio || PEM_write_bio_PKCS8PrivateKey(bio.get(), raw.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        return {};
    }
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio.get(), &memory);
    return std::string(memory->data, memory->length);
}

TEST(ServicesEd25519Key, KeyFilesKeepTheirPKCS8FormAndSign) {
    test::TemporaryFolder folder;
    const auto key = Ed25519PrivateKey::generate();
    ASSERT_TRUE(key);
    const auto pem = key->pem();
    ASSERT_TRUE(pem);
    EXPECT_EQ(std::string(pem->view()), pkcs8Text(*key)) << "the same bytes as the key files already deployed";
    EXPECT_EQ(pem->view().substr(0, 28), "-----BEGIN PRIVATE KEY-----\n");

    KeyFile::write(folder.path() / "grant.key", pem->view());
    const auto again = Ed25519PrivateKey::fromPEM(KeyFile::read(folder.path() / "grant.key").text());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), key->publicKey());
    const auto signature = again->sign("message");
    ASSERT_TRUE(signature);
    EXPECT_TRUE(FlightCheckCrypto::ed25519Verify(key->publicKey(), *signature, "message"));
    EXPECT_FALSE(FlightCheckCrypto::ed25519Verify(key->publicKey(), *signature, "messagE"));

    // Public keys travel as canonical base64url.
    EXPECT_EQ(FlightCheckBase64URL::decode("AQ"), std::string("\x01"));
    EXPECT_FALSE(FlightCheckBase64URL::decode("AR"));  // non-zero unused bits
    EXPECT_FALSE(FlightCheckBase64URL::decode("AQ=="));
    EXPECT_FALSE(FlightCheckBase64URL::decode("A"));
    EXPECT_FALSE(FlightCheckBase64URL::decode(""));
    EXPECT_FALSE(FlightCheckBase64URL::decode("a+b/"));
    EXPECT_EQ(FlightCheckBase64URL::encode(key->publicKey()).size(), 43u);

    // Anything but an Ed25519 private key is refused.
    EXPECT_FALSE(Ed25519PrivateKey::fromPEM(""));
    EXPECT_FALSE(Ed25519PrivateKey::fromPEM("-----BEGIN PRIVATE KEY-----\n"));
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> x25519(EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519"), &EVP_PKEY_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    ASSERT_EQ(PEM_write_bio_PrivateKey(bio.get(), x25519.get(), nullptr, nullptr, 0, nullptr, nullptr), 1);
    BUF_MEM* memory = nullptr;
    BIO_get_mem_ptr(bio.get(), &memory);
    EXPECT_FALSE(Ed25519PrivateKey::fromPEM(std::string(memory->data, memory->length)));
}

}  // namespace
}  // namespace gw::services
