// A scanner's side of a sealed Flight Check report, written apart from the client: its own JSON
// text, the peers' own base64url, and OpenSSL called directly for Ed25519, X25519, HKDF-SHA256 and
// AES-256-GCM. Tests seal a payload, then change any member, its order or the signing recipe to
// see the client refuse it.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/PeerEncoding.h"

namespace gw::test {

// A JSON string literal of UTF-8 text: quotes, backslash and control bytes escaped.
std::string sealerJSONString(std::string_view text);

// One envelope as members in order, each value its raw JSON text, so a test can reorder, drop,
// add or retype any of them.
struct SealedEnvelope {
    std::vector<std::pair<std::string, std::string>> members;

    // The text of a string member (unquoted), or "" when absent.
    std::string text(std::string_view key) const;
    // Replaces a member's value by a JSON string of `value`, keeping its place.
    void setText(std::string_view key, std::string_view value);
    // Replaces a member's value by raw JSON text (a number, null, an object...).
    void setRaw(std::string_view key, std::string value);
    void remove(std::string_view key);
    // The body as the scanner writes it: one object, members in order, no spaces.
    std::string body() const;
};

// How a seal goes wrong on purpose.
struct SealRecipe {
    bool omitAssociatedData = false;     // seal without the outer message as AAD
    bool signDecodedCiphertext = false;  // sign the ciphertext bytes, not its text
    bool labelsWithoutZeroByte = false;  // labels missing their terminating zero byte
    std::string outerLabel = "deep_inspection.report-outer.v1";
    std::string envelopeLabel = "deep_inspection.report-envelope.v1";
    std::string kdfInfo = "deep_inspection.report-aead.v1";
    std::size_t cipherNonceBytes = 12;

    // The labels of an artifact envelope.
    static SealRecipe artifact() {
        SealRecipe recipe;
        recipe.outerLabel = "deep_inspection.artifact-outer.v1";
        recipe.envelopeLabel = "deep_inspection.artifact-envelope.v1";
        recipe.kdfInfo = "deep_inspection.artifact-aead.v1";
        return recipe;
    }
};

class ReportSealer {
public:
    using Recipe = SealRecipe;

    ReportSealer();  // a fresh report signing key
    // Signs with the Ed25519 key whose 32 raw private bytes are given.
    explicit ReportSealer(std::string_view signingPrivateKey);
    ~ReportSealer();
    ReportSealer(const ReportSealer&) = delete;
    ReportSealer& operator=(const ReportSealer&) = delete;

    // The 32 raw bytes of the signing public key.
    std::string signingPublicKey() const;

    // Seals `plaintext` to the 32-byte X25519 public key of the recipient, for the job and key
    // identifier named.
    SealedEnvelope seal(std::string_view plaintext, std::string_view recipientPublicKey, std::string_view keyID,
                        std::string_view jobID, std::string_view reportNonce, const Recipe& recipe) const;
    SealedEnvelope seal(std::string_view plaintext, std::string_view recipientPublicKey, std::string_view keyID,
                        std::string_view jobID, std::string_view reportNonce) const {
        return seal(plaintext, recipientPublicKey, keyID, jobID, reportNonce, Recipe{});
    }

    // Seals an artifact payload: the nine members of an artifact envelope, its outer message over
    // the artifact's identifier and nonce too.
    SealedEnvelope sealArtifact(std::string_view plaintext, std::string_view recipientPublicKey, std::string_view keyID,
                                std::string_view jobID, std::string_view artifactID, std::string_view artifactNonce,
                                const Recipe& recipe = SealRecipe::artifact()) const;

    // Signs the envelope's members as they now stand (after a test changed one).
    void resign(SealedEnvelope& envelope, const Recipe& recipe = SealRecipe{}) const;

    // Seals with an ephemeral key given as raw public bytes (a small-order point); the ciphertext
    // is sealed under an arbitrary key, since no honest sender can agree on one.
    SealedEnvelope sealWithEphemeralPoint(std::string_view plaintext, std::string_view ephemeralPoint,
                                          std::string_view keyID, std::string_view jobID,
                                          std::string_view reportNonce) const;

private:
    SealedEnvelope sealInto(SealedEnvelope envelope, std::string_view plaintext, std::string_view recipientPublicKey,
                            const Recipe& recipe) const;
    std::string outerMessage(const SealedEnvelope& envelope, const Recipe& recipe) const;
    struct Key;
    Key* key_;
};

}  // namespace gw::test
