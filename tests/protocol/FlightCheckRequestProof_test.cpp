/*
 * Checks request proofs against an independent calculation. Each signing test hands makeProof a
 * fixed clock reading and usually a counted, predictable random source, then rebuilds the signed
 * message field by field and lets OpenSSL verify the signature under the fixture's public key.
 * Since the expected message never comes from the code under test, a change in field order, length
 * prefix or digest makes verification fail. The remaining tests cover the limits of the random
 * source, the header texts, the clock rounding and the escaping of identifiers in paths.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckRequestProof.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

using namespace std::chrono_literals;
using FlightCheck::Failure;
using test::lengthPrefix;
using test::referenceBase64URL;
using test::referenceSHA256;

// The cast is needed because the system clock may tick more coarsely than a nanosecond. It drops
// the remainder toward zero, so 999999999ns stays below the next full second on such a clock too.
std::chrono::system_clock::time_point at(std::chrono::nanoseconds sinceEpoch) {
    return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceEpoch));
}

// The 24 nonce bytes 0x00..0x17, and how often they were asked for.
struct FixedRandom {
    // Tests pass the object with std::ref, as a copy would keep its own count and leave this one
    // at 0.
    int calls = 0;
    FlightCheck::Outcome<std::string> operator()(int count) {
        ++calls;
        std::string bytes;
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<char>(i));
        return bytes;
    }
};

// The proof message written out by hand: the label and its zero byte, then each field's eight
// length bytes and its bytes.
std::string handWrittenMessage(const std::vector<std::string>& fields) {
    // The zero byte is added as a char because a string built from a literal ends before the
    // literal's terminator. The length prefixes keep field borders distinct: "ab" then "c" gives
    // other bytes than "a" then "bc".
    std::string message = std::string("deep_inspection.proof.v1") + '\0';
    for (const auto& field : fields) message += lengthPrefix(field.size()) + field;
    return message;
}

class RequestProof : public ::testing::Test {
protected:
    // Runs before each test with a new key pair. A failed ASSERT here keeps the test body from
    // running, which is why the tests dereference key_ without checking it.
    void SetUp() override {
        auto generated = FlightCheckCrypto::Ed25519PrivateKey::generate();
        ASSERT_TRUE(generated);
        key_.emplace(std::move(*generated));
        publicKey_ = key_->publicKey();
    }

    std::optional<FlightCheckCrypto::Ed25519PrivateKey> key_;
    std::string publicKey_;
};

TEST_F(RequestProof, RandomBytesTakesOneToTenTwentyFour) {
    // 0 and 1025 stand just outside the permitted range. Refusals arrive as a failure value, not
    // as an empty string.
    for (const int count : {0, -1, 1025, 1 << 30}) {
        const auto bytes = FlightCheck::randomBytes(count);
        ASSERT_FALSE(bytes) << count;
        EXPECT_EQ(bytes.failure(), Failure::serviceUnavailable);
    }
    for (const int count : {1, 24, 1024}) {
        const auto bytes = FlightCheck::randomBytes(count);
        ASSERT_TRUE(bytes) << count;
        EXPECT_EQ(bytes->size(), static_cast<std::size_t>(count));
    }
    EXPECT_NE(*FlightCheck::randomBytes(32), *FlightCheck::randomBytes(32));
}

TEST_F(RequestProof, SignsTheSevenFieldsOpenSSLCanCheck) {
    const std::string body = "{\"reason\":\"done\"}";
    const std::string path = FlightCheck::scannerJobPath("AAECAwQFBgcICQoLDA0ODw", "cancel");
    ASSERT_EQ(path, "/v1/jobs/AAECAwQFBgcICQoLDA0ODw/cancel");
    FixedRandom random;
    // The method is given in lower case while the expected message holds "POST", so makeProof must
    // raise it before signing. The 750ms must vanish from the timestamp.
    const auto proof = FlightCheck::makeProof({"jti-1", "scanner.example", "post", path, body},
                                              at(1765000000s + 750ms), std::ref(random), *key_);
    ASSERT_TRUE(proof);
    // The nonce comes from a single request to the source, not from several smaller ones.
    EXPECT_EQ(random.calls, 1);

    std::string nonceBytes;
    for (int i = 0; i < 24; ++i) nonceBytes.push_back(static_cast<char>(i));
    EXPECT_EQ(proof->nonce, referenceBase64URL(nonceBytes));
    EXPECT_EQ(proof->timestamp, 1765000000);
    // The body enters as the base64url text of its SHA-256, the nonce as its text and not its 24
    // raw bytes, and the time as decimal digits. Changing the order of these seven fields breaks
    // the signature.
    const std::string message = handWrittenMessage({"jti-1", "scanner.example", "POST", path,
                                                    referenceBase64URL(referenceSHA256(body)), proof->nonce,
                                                    "1765000000"});
    const auto signature = FlightCheckBase64URL::decode(proof->signature);
    ASSERT_TRUE(signature);
    EXPECT_TRUE(test::referenceEd25519Verify(publicKey_, *signature, message));

    const auto headers = FlightCheck::proofHeaders(*proof);
    // Comparing the whole map also catches an additional header, not just a missing or wrong one.
    EXPECT_EQ(headers, (std::map<std::string, std::string>{
                           {"X-Deep-Inspection-Proof-Nonce", proof->nonce},
                           {"X-Deep-Inspection-Proof-Timestamp", "1765000000"},
                           {"X-Deep-Inspection-Proof-Signature", proof->signature},
                       }));
}

TEST_F(RequestProof, TextsHaveTheirFixedLengthsAndNoPadding) {
    const auto proof = FlightCheck::makeProof({"j", "a", "GET", FlightCheck::scannerJobsPath(), ""}, at(0s),
                                              FlightCheck::randomBytes, *key_);
    ASSERT_TRUE(proof);
    // Base64url writes 3 bytes as 4 characters: 24 nonce bytes give exactly 32. The 64 signature
    // bytes are 21 groups and one byte over, so 84 + 2 = 86; padding would make it 88.
    EXPECT_EQ(proof->nonce.size(), 32u);
    EXPECT_EQ(proof->signature.size(), 86u);
    EXPECT_EQ(proof->nonce.find('='), std::string::npos);
    EXPECT_EQ(proof->signature.find('='), std::string::npos);
}

TEST_F(RequestProof, ARequestWithoutBodySignsTheDigestOfNothing) {
    const std::string path = FlightCheck::scannerJobPath("AAECAwQFBgcICQoLDA0ODw");
    FixedRandom random;
    const auto proof = FlightCheck::makeProof({"j", "a", "GET", path, ""}, at(5s), std::ref(random), *key_);
    ASSERT_TRUE(proof);
    // A missing body doesn't leave its field empty: the field carries the digest of zero bytes.
    // The literal is compared with OpenSSL's result first, so a typing error here can't pass for a
    // signing error.
    const std::string emptyDigest = "47DEQpj8HBSa-_TImW-5JCeuQeRkm5NMpJWZG3hSuFU";
    ASSERT_EQ(referenceBase64URL(referenceSHA256("")), emptyDigest);
    const std::string message = handWrittenMessage({"j", "a", "GET", path, emptyDigest, proof->nonce, "5"});
    EXPECT_TRUE(test::referenceEd25519Verify(publicKey_, *FlightCheckBase64URL::decode(proof->signature), message));
}

TEST_F(RequestProof, ClockReadingsAreTruncatedTowardZero) {
    // Negative readings tell truncation from rounding down: -1500ms must give -1, where rounding
    // down would give -2, and -999ms must give "0" without a sign.
    const std::pair<std::chrono::nanoseconds, std::string> readings[] = {
        {1765000000s + 999999999ns, "1765000000"}, {0ns, "0"}, {999ms, "0"},
        {-1500ms, "-1"}, {-1s, "-1"}, {-999ms, "0"}, {-2208988800s, "-2208988800"}};
    for (const auto& [reading, text] : readings) {
        FixedRandom random;
        const auto proof =
            FlightCheck::makeProof({"j", "a", "DELETE", "/v1/jobs/x", "{}"}, at(reading), std::ref(random), *key_);
        ASSERT_TRUE(proof) << text;
        EXPECT_EQ(std::to_string(proof->timestamp), text);
        // The header and the signed field must hold the same digits, since a receiver rebuilds the
        // message from the header.
        EXPECT_EQ(FlightCheck::proofHeaders(*proof).at("X-Deep-Inspection-Proof-Timestamp"), text);
        const std::string message = handWrittenMessage(
            {"j", "a", "DELETE", "/v1/jobs/x", referenceBase64URL(referenceSHA256("{}")), proof->nonce, text});
        EXPECT_TRUE(test::referenceEd25519Verify(publicKey_, *FlightCheckBase64URL::decode(proof->signature), message))
            << text;
    }
}

TEST_F(RequestProof, FailsWithoutRandomBytes) {
    const FlightCheck::RandomSource failing = [](int) -> FlightCheck::Outcome<std::string> {
        return Failure::serviceUnavailable;
    };
    const FlightCheck::RandomSource shortChange = [](int) -> FlightCheck::Outcome<std::string> {
        // One byte short of the 24 a nonce needs: a successful answer of the wrong length must
        // count as a failure.
        return std::string(23, 'x');
    };
    // The third source is default-constructed and has nothing to call, so makeProof has to report
    // it as a failure like the other two.
    for (const auto& random : {failing, shortChange, FlightCheck::RandomSource()}) {
        const auto proof = FlightCheck::makeProof({"j", "a", "GET", "/v1/jobs", ""}, at(1s), random, *key_);
        ASSERT_FALSE(proof);
        EXPECT_EQ(proof.failure(), Failure::serviceUnavailable);
    }
}

TEST_F(RequestProof, EveryProofIsFresh) {
    // Request, time and key are the same for both proofs. Ed25519 signatures are deterministic, so
    // only the nonce can make the second one differ.
    const FlightCheck::ProofRequest request{"j", "a", "GET", "/v1/jobs/x", ""};
    const auto first = FlightCheck::makeProof(request, at(10s), FlightCheck::randomBytes, *key_);
    const auto second = FlightCheck::makeProof(request, at(10s), FlightCheck::randomBytes, *key_);
    ASSERT_TRUE(first && second);
    EXPECT_NE(first->nonce, second->nonce);
    EXPECT_NE(first->signature, second->signature);
}

TEST_F(RequestProof, PathsWriteEachIdentifierAsOneSegment) {
    // A slash inside an identifier becomes %2F, so "a/../b" stays one segment and can't climb to
    // another path. A percent sign is escaped as well, which keeps "50%" distinct from an escape.
    // Bytes that aren't valid UTF-8 have no escaped form here; the whole segment becomes "invalid"
    // and no error is raised.
    const std::pair<std::string, std::string> paths[] = {
        {FlightCheck::scannerJobsPath(), "/v1/jobs"},
        {FlightCheck::scannerJobPath("AAECAwQFBgcICQoLDA0ODw"), "/v1/jobs/AAECAwQFBgcICQoLDA0ODw"},
        {FlightCheck::scannerJobPath("j-_9", "result"), "/v1/jobs/j-_9/result"},
        {FlightCheck::scannerJobPath("j", "acknowledge"), "/v1/jobs/j/acknowledge"},
        {FlightCheck::scannerArtifactPath("j", "AAECAwQFBgcICQoLDA0ODw"), "/v1/jobs/j/artifacts/AAECAwQFBgcICQoLDA0ODw"},
        {FlightCheck::scannerJobPath("a b"), "/v1/jobs/a%20b"},
        {FlightCheck::scannerJobPath("a/../b"), "/v1/jobs/a%2F..%2Fb"},
        {FlightCheck::scannerJobPath("50%"), "/v1/jobs/50%25"},
        {FlightCheck::scannerJobPath("q?x#y"), "/v1/jobs/q%3Fx%23y"},
        {FlightCheck::scannerJobPath("caf\xc3\xa9"), "/v1/jobs/caf%C3%A9"},
        {FlightCheck::scannerJobPath("~!$&'()*+,;=:@"), "/v1/jobs/~!$&'()*+,;=:@"},
        {FlightCheck::scannerJobPath("\xff"), "/v1/jobs/invalid"},
        {FlightCheck::scannerArtifactPath("j", "\xc3"), "/v1/jobs/j/artifacts/invalid"},
    };
    for (const auto& [path, expected] : paths) EXPECT_EQ(path, expected);
}

}  // namespace
}  // namespace gw
