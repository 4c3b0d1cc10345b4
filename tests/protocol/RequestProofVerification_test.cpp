// Verifying a request proof on the receiving side against the proofs the client makes.
#include "protocol/FlightCheckRequestProof.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "tests/protocol/OpenSSLReference.h"

namespace gw {
namespace {

namespace FC = FlightCheck;
namespace Crypto = FlightCheckCrypto;
using std::chrono::seconds;

// The verifier takes the time as an argument, so a fixed moment keeps these tests independent of
// the real clock.
constexpr std::int64_t nowSeconds = 1'797'235'200;
constexpr seconds allowance(60);

// GoogleTest creates a new object for each test, so every test starts with these values and its
// own key. request() reads the members when it is called: changing one after made() gives the
// verifier a request that differs from the signed one.
struct ReceivedRequestProof : ::testing::Test {
    Crypto::Ed25519PrivateKey proofKey = *Crypto::Ed25519PrivateKey::generate();
    std::string jti = FlightCheckBase64URL::encode(std::string(32, '\x11'));
    std::string audience = "https://scanner.glintwatch.example";
    std::string method = "POST";
    std::string path = FC::scannerJobPath("EBESExQVFhcYGRobHB0eHw", "cancel");
    std::string body = R"({"contract":"deep_inspection.v1"})";
    std::chrono::system_clock::time_point now = std::chrono::system_clock::time_point(seconds(nowSeconds));

    // Used for making and for verifying, so both sides see the same fields unless a test changes a
    // member in between.
    FC::ProofRequest request() const { return {jti, audience, method, path, body}; }

    // The client's proof, made at `at`, with nonce bytes 0, 1, 2...
    FC::Proof made(std::chrono::system_clock::time_point at) const {
        const FC::RandomSource counting = [](int count) -> FC::Outcome<std::string> {
            std::string bytes(static_cast<std::size_t>(count), '\0');
            for (int i = 0; i < count; ++i) bytes[static_cast<std::size_t>(i)] = static_cast<char>(i);
            return bytes;
        };
        return *FC::makeProof(request(), at, counting, proofKey);
    }

    // Checks the headers against the members as they are now, not as they were when the proof was
    // made. at() throws for a missing header, so an incomplete map ends the test before
    // verifyProof is called.
    FC::Outcome<FC::Proof> verify(const std::map<std::string, std::string>& headers) const {
        return FC::verifyProof(request(),
                               {headers.at("X-Deep-Inspection-Proof-Nonce"), headers.at("X-Deep-Inspection-Proof-Timestamp"),
                                headers.at("X-Deep-Inspection-Proof-Signature")},
                               proofKey.publicKey(), now, allowance);
    }
};

TEST_F(ReceivedRequestProof, TheClientsProofVerifies) {
    const FC::Proof proof = made(now);
    const auto verified = verify(FC::proofHeaders(proof));
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->nonce, proof.nonce);
    EXPECT_EQ(verified->timestamp, nowSeconds);
    EXPECT_EQ(verified->signature, proof.signature);
    // The method is signed in upper case on both sides.
    method = "post";
    EXPECT_TRUE(verify(FC::proofHeaders(made(now))));
}

TEST_F(ReceivedRequestProof, AnySingleChangedByteIsRefused) {
    const auto headers = FC::proofHeaders(made(now));
    ASSERT_TRUE(verify(headers));
    // Three kinds of change: for 'P' (0x50), 0x01 gives 'Q', 0x20 gives 'p', and 0x80 gives 0xD0,
    // which is outside ASCII.
    for (const unsigned char flip : {0x01, 0x20, 0x80}) {
        const auto change = [flip](std::string& text, std::size_t at) {
            text[at] = static_cast<char>(static_cast<unsigned char>(text[at]) ^ flip);
        };
        for (const auto& [name, value] : headers) {
            for (std::size_t at = 0; at < value.size(); ++at) {
                // A new copy for each position, so exactly one byte differs from the valid
                // headers.
                auto changed = headers;
                change(changed[name], at);
                EXPECT_FALSE(verify(changed)) << name << " byte " << at << " xor " << int(flip);
            }
        }
        // These point at the fixture's own members, so the change reaches verify() through
        // request() while the headers still carry the proof of the original request. Each byte is
        // put back before the next is tried.
        for (std::string* field : {&jti, &audience, &path, &body}) {
            for (std::size_t at = 0; at < field->size(); ++at) {
                const std::string kept = *field;
                change(*field, at);
                EXPECT_FALSE(verify(headers)) << *field;
                *field = kept;
            }
        }
        // 0x20 turns 'P' into 'p', which becomes 'P' again in upper case, so the proof would
        // rightly verify and the expectation would fail.
        if (flip != 0x20) {  // the method is compared in upper case
            for (std::size_t at = 0; at < method.size(); ++at) {
                const std::string kept = method;
                change(method, at);
                EXPECT_FALSE(verify(headers)) << method;
                method = kept;
            }
        }
    }
    // Request, headers and time are all valid here and the public key alone is another one. It
    // calls verifyProof directly because verify() uses the key of the fixture.
    EXPECT_FALSE(FC::verifyProof(request(),
                                 {headers.at("X-Deep-Inspection-Proof-Nonce"),
                                  headers.at("X-Deep-Inspection-Proof-Timestamp"),
                                  headers.at("X-Deep-Inspection-Proof-Signature")},
                                 Crypto::Ed25519PrivateKey::generate()->publicKey(), now, allowance));
}

TEST_F(ReceivedRequestProof, OnlyWithinTheClockAllowance) {
    struct Case {
        std::int64_t offset;
        bool accepted;
    };
    // The allowance is inclusive in both directions: 60 seconds early or late passes, 61 does not.
    // The last offset gives a timestamp of 0. Each proof is properly signed for its own time, so
    // the clock is what decides.
    for (const Case& c : {Case{0, true}, Case{60, true}, Case{-60, true}, Case{61, false}, Case{-61, false},
                          Case{-nowSeconds, false}}) {
        EXPECT_EQ(bool(verify(FC::proofHeaders(made(now + seconds(c.offset))))), c.accepted) << c.offset;
    }
}

// Each timestamp text signed exactly as written: only the one decimal form makeProof writes passes.
TEST_F(ReceivedRequestProof, TimestampOnlyInItsDecimalForm) {
    const std::string nonce = FlightCheckBase64URL::encode(std::string(24, '\x05'));
    // makeProof takes a time and cannot write odd texts, so the message is put together by hand
    // with the same fields in the same order. The body enters as the base64url text of its SHA-256
    // digest. The signature covers the timestamp exactly as sent, so a refusal is due to its form.
    const auto signedAs = [&](const std::string& timestamp) {
        const std::string digest = test::referenceBase64URL(test::referenceSHA256(body));
        const std::string message =
            FC::fieldMessage(FC::proofLabel, {jti, audience, method, path, digest, nonce, timestamp});
        return std::map<std::string, std::string>{
            {"X-Deep-Inspection-Proof-Nonce", nonce},
            {"X-Deep-Inspection-Proof-Timestamp", timestamp},
            {"X-Deep-Inspection-Proof-Signature", FlightCheckBase64URL::encode(*proofKey.sign(message))}};
    };
    const std::string canonical = std::to_string(nowSeconds);
    // Shows that the message built by hand matches what the verifier builds; without this, the
    // refusals below could come from a wrong signature.
    EXPECT_TRUE(verify(signedAs(canonical)));
    // Several of these denote the same moment as the accepted text, such as a leading zero or the
    // exponent form, and are still refused. The last one, with 20 digits, is larger than a signed
    // 64-bit integer can hold.
    for (const std::string& text : {"+" + canonical, "0" + canonical, " " + canonical, canonical + " ",
                                    canonical + ".0", std::string("1.797235200e9"), std::string(""),
                                    std::string("99999999999999999999")}) {
        EXPECT_FALSE(verify(signedAs(text))) << text;
    }
}

}  // namespace
}  // namespace gw
