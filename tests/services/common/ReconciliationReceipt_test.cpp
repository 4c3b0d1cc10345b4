#include <gtest/gtest.h>

#include "services/common/Ed25519Key.h"
#include "services/common/ReconciliationReceipt.h"

namespace gw::services {
namespace {

namespace Receipt = ReconciliationReceipt;

TEST(ServicesReconciliationReceipt, VerifiesWhatWasIssuedAndNothingChanged) {
    const Ed25519Key key = Ed25519Key::generate();
    const std::map<std::string, std::string> keys = {{"receipt-1", key.publicKey()}};
    const Receipt::Claims claims{"https://scanner.glintwatch.example", "7c9e6679-7425-40de-944b-e07fc1f90ae7",
                                 "not_admitted", 1'765'000'000};
    const std::string receipt = Receipt::issue(claims, key, "receipt-1");
    EXPECT_EQ(Receipt::verify(receipt, keys), claims);

    // Every single changed character is refused.
    for (std::size_t i = 0; i < receipt.size(); ++i) {
        std::string changed = receipt;
        changed[i] = changed[i] == 'A' ? 'B' : 'A';
        EXPECT_FALSE(Receipt::verify(changed, keys)) << i;
    }
    EXPECT_FALSE(Receipt::verify(receipt, {{"receipt-2", key.publicKey()}}));
    EXPECT_FALSE(Receipt::verify(receipt, {{"receipt-1", Ed25519Key::generate().publicKey()}}));
    EXPECT_FALSE(Receipt::verify(receipt + ".x", keys));
    EXPECT_FALSE(Receipt::verify(receipt.substr(0, receipt.rfind('.')), keys));
    // A disposition outside the three, or an upper-case reservation, is refused though signed.
    EXPECT_FALSE(Receipt::verify(Receipt::issue({claims.issuer, claims.reservationID, "admitted", 1}, key, "receipt-1"), keys));
    EXPECT_FALSE(Receipt::verify(
        Receipt::issue({claims.issuer, "7C9E6679-7425-40DE-944B-E07FC1F90AE7", "not_admitted", 1}, key, "receipt-1"), keys));
}

TEST(ServicesEd25519Key, PEMRoundTripAndCanonicalBase64URL) {
    const Ed25519Key key = Ed25519Key::generate();
    const auto again = Ed25519Key::fromPEM(key.toPEM());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey(), key.publicKey());
    EXPECT_TRUE(verifyEd25519(key.publicKey(), "message", again->sign("message")));
    EXPECT_FALSE(verifyEd25519(key.publicKey(), "messagE", key.sign("message")));

    EXPECT_EQ(fromBase64URL("AQ"), std::string("\x01"));
    EXPECT_FALSE(fromBase64URL("AR"));  // non-zero unused bits
    EXPECT_FALSE(fromBase64URL("AQ=="));
    EXPECT_FALSE(fromBase64URL("A"));
    EXPECT_FALSE(fromBase64URL(""));
    EXPECT_FALSE(fromBase64URL("a+b/"));
    EXPECT_EQ(fromBase64URL(base64URL(std::string(32, '\xff')))->size(), 32u);
    EXPECT_EQ(base64URL(std::string(32, '\xff')).size(), 43u);
}

}  // namespace
}  // namespace gw::services
