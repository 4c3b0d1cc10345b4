// Signing a grant (the site's side) against reading it (the scanner's side) and verifying it (the
// client's side).
#include "protocol/FlightCheckGrant.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "protocol/FlightCheckBase64URL.h"

namespace gw {
namespace {

namespace FC = FlightCheck;
namespace Crypto = FlightCheckCrypto;

constexpr char grantKeyID[] = "site-grant-2026";
constexpr char reservationID[] = "6f1d2c3b-4a59-4e87-9f10-a2b3c4d5e6f7";
constexpr std::int64_t issuedAt = 1'797'235'200;  // 2026-12-14T00:00:00Z

// GoogleTest builds a new fixture for each test, so keys are fresh and a test may alter the claims
// freely. SetUp makes the trust settings, the availability and the claims agree with one another;
// a test then disturbs one thing and expects a refusal.
struct SignedGrant : ::testing::Test {
    Crypto::Ed25519PrivateKey grantKey = *Crypto::Ed25519PrivateKey::generate();
    Crypto::Ed25519PrivateKey proofKey = *Crypto::Ed25519PrivateKey::generate();
    Crypto::X25519PrivateKey reportKey = *Crypto::X25519PrivateKey::generate();
    FlightCheckTrust trust;
    FC::Availability availability;
    FC::GrantClaims claims;
    // Five seconds into a grant that lasts 120, so that neither notBefore nor expiresAt decides a
    // test. The response expiry below falls on the same second as the claim's expiry.
    FC::Date now = FC::Date(std::chrono::seconds(issuedAt + 5));
    FC::Date responseExpiry = FC::Date(std::chrono::seconds(issuedAt + 120));

    void SetUp() override {
        trust.scannerOrigin = "https://scanner.glintwatch.example";
        trust.expectedIssuer = "https://glintwatch.example";
        // The audience is the scanner's own origin, while the issuer is the site; the claims copy
        // both from here.
        trust.expectedAudience = trust.scannerOrigin;
        // Keys are looked up by identifier, so this entry must carry the identifier given to
        // sign().
        trust.grantPublicKeys = {{grantKeyID, grantKey.publicKey()}};
        trust.reportPublicKeys = {{"scanner-report-2026", std::string(32, '\x42')}};
        availability.region = "eu-central";
        availability.processorManifestVersion = "processor-2026.12";
        availability.processorManifestDigest = std::string(64, 'a');
        availability.profileVersion = "profile-7";
        availability.launchProfileDigest = std::string(64, 'b');
        claims.issuer = trust.expectedIssuer;
        claims.audience = trust.expectedAudience;
        claims.scope = "deep_inspection:submit";
        // The identifier of the grant is 32 bytes written as Base64URL, 43 characters.
        claims.jti = FlightCheckBase64URL::encode(std::string(32, '\x07'));
        claims.reservationID = reservationID;
        claims.issuedAt = issuedAt;
        claims.notBefore = issuedAt;
        claims.expiresAt = issuedAt + 120;
        claims.contract = "deep_inspection.v1";
        // Region, versions and digests are copied from the availability rather than typed again,
        // so the two sides cannot drift apart when a value above changes.
        claims.region = *availability.region;
        claims.processorManifestVersion = *availability.processorManifestVersion;
        claims.processorManifestDigest = *availability.processorManifestDigest;
        claims.profileVersion = *availability.profileVersion;
        claims.profileDigest = *availability.launchProfileDigest;
        // Names the entry placed in trust.reportPublicKeys above; change both together.
        claims.reportSigningKeyID = "scanner-report-2026";
        claims.maxEvidenceTTLSeconds = 3600;
        // The claims carry the public halves of the two keys whose private halves verify() passes
        // in, each encoded as Base64URL text.
        claims.proofPublicKey = FlightCheckBase64URL::encode(proofKey.publicKey());
        claims.reportEncryptionPublicKey = FlightCheckBase64URL::encode(reportKey.publicKey());
    }

    // Fixes each argument but the signed text, so a result that differs between two calls in one
    // test comes from the text, or from a member the test has changed.
    FC::Outcome<FC::GrantClaims> verify(std::string_view compact) const {
        return FlightCheckGrant::verify(compact, proofKey, reportKey, reservationID, responseExpiry, availability, trust,
                                        now);
    }
};

// The same signed text goes through both readers, and each must return claims equal to those
// signed, which also shows that no claim is lost on the way through the text.
TEST_F(SignedGrant, VerifiesOnTheClientAndReadsBackOnTheScanner) {
    const auto compact = FlightCheckGrant::sign(claims, grantKeyID, grantKey);
    ASSERT_TRUE(compact);
    const auto verified = verify(*compact);
    ASSERT_TRUE(verified);
    EXPECT_EQ(*verified, claims);
    const auto read = FlightCheckGrant::readSigned(*compact, trust.grantPublicKeys);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, claims);
}

TEST_F(SignedGrant, AnySingleChangedByteIsRefused) {
    const auto compact = FlightCheckGrant::sign(claims, grantKeyID, grantKey);
    ASSERT_TRUE(compact);
    for (std::size_t at = 0; at < compact->size(); ++at) {
        // 0x01 changes the lowest bit and often lands on another valid character, 0x20 swaps the
        // case of a letter ("A" becomes "a"), and 0x80 takes an ASCII byte out of ASCII. Together
        // they reach both the parsing and the signature check.
        for (const unsigned char flip : {0x01, 0x20, 0x80}) {
            std::string changed = *compact;
            changed[at] = static_cast<char>(static_cast<unsigned char>(changed[at]) ^ flip);
            EXPECT_FALSE(verify(changed)) << "byte " << at << " xor " << int(flip);
            EXPECT_FALSE(FlightCheckGrant::readSigned(changed, trust.grantPublicKeys))
                << "byte " << at << " xor " << int(flip);
        }
    }
}

TEST_F(SignedGrant, ReadOnlyUnderTheNamedConfiguredKey) {
    const auto compact = FlightCheckGrant::sign(claims, grantKeyID, grantKey);
    ASSERT_TRUE(compact);
    const auto otherKey = Crypto::Ed25519PrivateKey::generate();
    // The identifier is found but holds another key, so the signature cannot verify. The next line
    // has the right key under the wrong identifier: a reader that tried the configured keys one
    // after another would accept it.
    EXPECT_FALSE(FlightCheckGrant::readSigned(*compact, {{grantKeyID, otherKey->publicKey()}}));
    EXPECT_FALSE(FlightCheckGrant::readSigned(*compact, {{"site-grant-2025", grantKey.publicKey()}}));
    EXPECT_FALSE(FlightCheckGrant::readSigned(*compact, {}));
}

TEST_F(SignedGrant, TextThatIsNotUTF8IsNotSigned) {
    // The byte 0xff cannot occur in UTF-8. Signing has to give an empty result for it, not a text
    // with the byte replaced.
    claims.region = "eu-\xff";
    EXPECT_FALSE(FlightCheckGrant::sign(claims, grantKeyID, grantKey));
}

}  // namespace
}  // namespace gw
