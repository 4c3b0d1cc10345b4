// Opening an artifact envelope, strictly in order: the body's size, the members' order and form,
// the signature before any key agreement, the plaintext's size and shape, the binding, then the
// image bytes and their raster. Every refusal is reportCouldNotBeVerified.
#include "protocol/FlightCheckArtifactEnvelope.h"

#include "protocol/Base64.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckRaster.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckReportValidation.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckTrust.h"
#include "protocol/FlightCheckWireForms.h"

#include <nlohmann/json.hpp>
#include <openssl/crypto.h>

#include <algorithm>

namespace gw::FlightCheck {
namespace {

using nlohmann::json;
namespace Crypto = FlightCheckCrypto;
using FlightCheckWireForms::strictBase64URL;

constexpr Failure refused = Failure::reportCouldNotBeVerified;

// The destructor runs on each return of open and while an exception unwinds to openArtifact, so no
// refusal has to overwrite the decrypted buffer itself.
struct CleansedText {
    std::string text;
    ~CleansedText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

// Equal counts plus the presence of each expected key leave no room for an extra member, as long
// as `expected` holds no key twice. A parsed object has lost the order of its members and keeps
// one value per key, so order is checked on the outline instead.
template <typename Keys>
bool exactMembers(const json& value, const Keys& expected) {
    return value.is_object() && value.size() == expected.size() &&
           std::all_of(expected.begin(), expected.end(), [&](std::string_view key) { return value.contains(key); });
}

// Null when the member is missing or is not a string. The pointer reaches into `object` and lasts
// as long as that tree does.
const std::string* text(const json& object, const char* key) {
    const auto found = object.find(key);
    return found == object.end() || !found->is_string() ? nullptr : &found->get_ref<const std::string&>();
}

// Standard base64 with its padding, nothing outside the alphabet, no line breaks: the text must
// be exactly what encoding its bytes again gives.
std::optional<std::string> canonicalBase64(const std::string& text) {
    // Encoding again catches leftover bits: "QQ==" is the byte "A", and if the decoder also took
    // "QR==" for it, the new encoding "QQ==" would differ and the text would be refused.
    auto decoded = Base64::decodeStrict(text);
    if (!decoded || Base64::encode(*decoded) != text) return std::nullopt;
    return decoded;
}

Outcome<Artifact> open(std::string_view body, const ArtifactDescriptor& descriptor, const LiveSession& live,
                       const ReportBinding& reportBinding, const FlightCheckTrust& configuration, Date now) {
    if (body.size() > artifactBodyLimit) return refused;
    auto outline = FlightCheckStrictJSON::outline(body);
    // The count must match before the loop below indexes members by the positions of
    // artifactEnvelopeKeys.
    if (!outline || outline->members.size() != artifactEnvelopeKeys.size()) return refused;
    std::string contract, keyID, jobID, artifactID, artifactNonce, ephemeral, cipherNonceText, ciphertext, signatureText;
    {
        // These pointers stand in the order of artifactEnvelopeKeys, since index i picks both the
        // expected key and the variable it fills. A change to one list needs the same change in
        // the other.
        std::string* const fields[] = {&contract,  &keyID,           &jobID,      &artifactID,   &artifactNonce,
                                       &ephemeral, &cipherNonceText, &ciphertext, &signatureText};
        for (std::size_t i = 0; i < artifactEnvelopeKeys.size(); ++i) {
            auto& member = outline->members[i];
            if (member.key != artifactEnvelopeKeys[i] || !member.text) return refused;
            *fields[i] = std::move(*member.text);
        }
        outline.reset();
    }

    // These values are not yet authenticated. Comparing them with the session and the descriptor
    // first ends a mismatch before any cryptographic work.
    if (contract != reportContract || keyID != live.grant.claims.reportSigningKeyID || jobID != live.jobID ||
        artifactID != descriptor.id) {
        return refused;
    }
    // Being equal to the expected identifier does not prove its form, so both must also decode to
    // 16 bytes, which is 22 base64url characters.
    if (!strictBase64URL(jobID, 16) || !strictBase64URL(artifactID, 16)) return refused;
    const auto nonce = strictBase64URL(artifactNonce);
    if (!nonce || nonce->size() < 16 || nonce->size() > 32) return refused;
    const auto ephemeralKey = strictBase64URL(ephemeral, Crypto::x25519KeyBytes);
    if (!ephemeralKey || !Crypto::isAcceptableX25519PublicKey(*ephemeralKey)) return refused;
    const auto cipherNonce = strictBase64URL(cipherNonceText, Crypto::aesGCMNonceBytes);
    if (!cipherNonce) return refused;
    // Only the size is worked out here; decoding waits until the signature holds. The lower bound
    // keeps the tag subtraction further down from wrapping. At four characters for three bytes, a
    // body of 8,388,608 bytes carries fewer than 6,291,456 sealed bytes.
    const auto sealedSize = FlightCheckBase64URL::canonicalDecodedSize(ciphertext);
    if (!sealedSize || *sealedSize < Crypto::aesGCMTagBytes || *sealedSize > artifactCiphertextLimit) return refused;
    const auto signature = strictBase64URL(signatureText, Crypto::ed25519SignatureBytes);
    if (!signature) return refused;
    // The grant only names the key. Its bytes come from the configuration, so an ID that is not
    // listed there is refused.
    const auto signingKey = configuration.reportPublicKeys.find(keyID);
    if (signingKey == configuration.reportPublicKeys.end() || !Crypto::isAcceptableEd25519PublicKey(signingKey->second)) {
        return refused;
    }

    // This text is used three times: inside the signed message, hashed as the HKDF salt, and as
    // the last input to the decryption. The order of the fields is therefore part of the format,
    // and sealArtifact hands the first five to sealBox in the same order.
    const std::string outer =
        fieldMessage(artifactOuterLabel, {contract, keyID, jobID, artifactID, artifactNonce, ephemeral, cipherNonceText});
    // The signature covers the ciphertext as base64url text, not its decoded bytes, so it can be
    // checked before anything is decoded or the report key is used.
    if (!Crypto::ed25519Verify(signingKey->second, *signature, binaryFieldMessage(artifactEnvelopeLabel, {outer, ciphertext}))) {
        return refused;
    }

    // Declared outside the block below because `payload` is a view into it until the function
    // ends.
    CleansedText plaintext;
    if (!live.grant.reportKey) return refused;
    {
        // The shared secret, the derived key and the decoded box live only in this block and are
        // gone before the payload is parsed.
        const auto secret = live.grant.reportKey->agree(*ephemeralKey);
        if (!secret) return refused;
        const auto salt = Crypto::sha256(outer);
        const auto key = Crypto::hkdfSHA256(secret->view(),
                                            std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()),
                                            artifactKDFInfo, Crypto::aesGCMKeyBytes);
        if (!key) return refused;
        const auto sealed = FlightCheckBase64URL::decode(ciphertext);
        if (!sealed) return refused;
        const std::string_view box(*sealed);
        // The tag is the end of the box. The size check above guarantees at least that many bytes;
        // a box of exactly the tag's size is cut at 0 and has an empty ciphertext.
        const std::size_t boxSize = box.size() - Crypto::aesGCMTagBytes;
        auto opened = Crypto::aes256GCMOpen(*key, *cipherNonce, box.substr(0, boxSize), box.substr(boxSize), outer);
        if (!opened) return refused;
        plaintext.text = std::move(*opened);
    }

    const std::string_view payload = plaintext.text;
    if (payload.size() > artifactPayloadLimit) return refused;
    {
        // The outline shows what the parsed tree cannot: that "binding" comes before "data_base64"
        // and that the binding's keys follow artifactBindingKeys. Giving both ends to std::equal
        // also makes a different number of keys fail.
        const auto payloadOutline = FlightCheckStrictJSON::outline(payload);
        if (!payloadOutline || payloadOutline->members.size() != 2 || payloadOutline->members[0].key != "binding" ||
            payloadOutline->members[1].key != "data_base64" || !payloadOutline->members[0].keys ||
            !std::equal(payloadOutline->members[0].keys->begin(), payloadOutline->members[0].keys->end(),
                        artifactBindingKeys.begin(), artifactBindingKeys.end())) {
            return refused;
        }
    }
    // With exceptions turned off, malformed text gives a discarded value, which the next check
    // refuses.
    const json tree = json::parse(payload.begin(), payload.end(), nullptr, false);
    static const std::array<std::string_view, 2> payloadKeys = {"binding", "data_base64"};
    if (tree.is_discarded() || !exactMembers(tree, payloadKeys)) return refused;
    const json& binding = *tree.find("binding");
    if (!exactMembers(binding, artifactBindingKeys)) return refused;
    const std::string* data = text(tree, "data_base64");
    const std::optional<std::int64_t> bytes = FlightCheckWireForms::jsonInteger(&binding.at("bytes"));
    // The eleven text members of the binding; "bytes", the twelfth, is read as an integer above.
    // `field` below dereferences without a check, so each key it is asked for must be in this
    // list.
    for (const char* key : {"version", "key_id", "job_id", "target_digest", "artifact_id", "artifact_nonce", "media_type",
                            "sha256", "sanitizer_version", "sanitizer_image_digest", "created_at"}) {
        if (!text(binding, key)) return refused;
    }
    if (!data || !bytes) return refused;
    const auto field = [&](const char* key) -> const std::string& { return *text(binding, key); };

    if (field("version") != artifactBindingVersion) return refused;
    // The target digest is not among the envelope's outer members, so this is where the artifact
    // is tied to the job's target.
    if (field("key_id") != keyID || field("job_id") != jobID || field("target_digest") != live.targetDigest ||
        field("artifact_id") != artifactID || field("artifact_nonce") != artifactNonce) {
        return refused;
    }
    // This compares what the binding claims with the descriptor. The image itself is measured and
    // hashed further down.
    if (field("media_type") != descriptor.mediaType || *bytes != descriptor.bytes || field("sha256") != descriptor.sha256) {
        return refused;
    }
    // An empty set in the configuration refuses every artifact. The digest must also have the
    // proper form, even when it is listed.
    if (!configuration.sanitizerVersions.contains(field("sanitizer_version")) ||
        !configuration.sanitizerImageDigests.contains(field("sanitizer_image_digest")) ||
        !FlightCheckWireForms::digestText(&binding.at("sanitizer_image_digest"))) {
        return refused;
    }
    const auto createdAt = parseReportDate(field("created_at"));
    const auto acceptedAt = parseReportDate(reportBinding.acceptedAt);
    const auto reportedAt = parseReportDate(reportBinding.reportedAt);
    if (!createdAt || !acceptedAt || !reportedAt) return refused;
    // Both ends of the window count as inside. With acceptance at 10:00:00, the report at 10:02:00
    // and a local clock at 09:56:00, the allowance of 300 seconds reaches 10:01:00: an artifact
    // made at 10:00:30 passes and one made at 10:01:30 is refused.
    if (*createdAt < *acceptedAt || *createdAt > *reportedAt ||
        *createdAt > now + std::chrono::seconds(artifactClockAllowanceSeconds)) {
        return refused;
    }

    if (data->empty() || data->size() > artifactPayloadLimit) return refused;
    auto image = canonicalBase64(*data);
    if (!image || static_cast<std::int64_t>(image->size()) != descriptor.bytes) return refused;
    // The hash is taken over the decoded bytes and compared as unpadded base64url, 43 characters
    // for 32 bytes.
    const auto digest = Crypto::sha256(*image);
    if (FlightCheckBase64URL::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size())) !=
        descriptor.sha256) {
        return refused;
    }
    // The raster check comes last, so it only sees bytes that match the descriptor's size and
    // hash. Width and height come from the image, as the binding does not carry them.
    const auto raster = validatedRaster(*image, descriptor.mediaType);
    if (!raster) return refused;
    return Artifact{descriptor, std::move(*image), raster->width, raster->height};
}

}  // namespace

// The wire order, which open compares position by position.
const std::array<std::string_view, 9> artifactEnvelopeKeys = {
    "contract",           "key_id",       "job_id",     "artifact_id", "artifact_nonce",
    "ephemeral_public_key", "cipher_nonce", "ciphertext", "signature",
};

// Also an order, not just a set: sealArtifact must write the binding's members in this sequence.
const std::array<std::string_view, 12> artifactBindingKeys = {
    "version",    "key_id", "job_id", "target_digest",     "artifact_id",            "artifact_nonce",
    "media_type", "bytes",  "sha256", "sanitizer_version", "sanitizer_image_digest", "created_at",
};

Outcome<Artifact> openArtifact(std::string_view body, const ArtifactDescriptor& descriptor, const LiveSession& live,
                               const ReportBinding& reportBinding, const FlightCheckTrust& configuration,
                               Date now) {
    try {
        return open(body, descriptor, live, reportBinding, configuration, now);
    } catch (...) {
        return refused;
    }
}

std::optional<std::string> sealArtifact(std::string_view image, const ArtifactDescriptor& descriptor,
                                        const ArtifactSeal& seal, const Crypto::Ed25519PrivateKey& signingKey,
                                        const RandomSource& random) {
    try {
        const auto nonce = strictBase64URL(seal.artifactNonce);
        // Values that open would refuse for their size or form are stopped here, before anything
        // is encrypted.
        if (image.empty() || static_cast<std::int64_t>(image.size()) != descriptor.bytes ||
            !strictBase64URL(seal.jobID, 16) || !strictBase64URL(descriptor.id, 16) || !nonce || nonce->size() < 16 ||
            nonce->size() > 32) {
            return std::nullopt;
        }
        // An ordered_json keeps members as they are written; a plain json would sort them and
        // openArtifact would refuse the order.
        const nlohmann::ordered_json binding = {
            {"version", artifactBindingVersion},
            {"key_id", seal.keyID},
            {"job_id", seal.jobID},
            {"target_digest", seal.targetDigest},
            {"artifact_id", descriptor.id},
            {"artifact_nonce", seal.artifactNonce},
            {"media_type", descriptor.mediaType},
            {"bytes", descriptor.bytes},
            {"sha256", descriptor.sha256},
            {"sanitizer_version", seal.sanitizerVersion},
            {"sanitizer_image_digest", seal.sanitizerImageDigest},
            {"created_at", seal.createdAt},
        };
        // Base64 has no character that JSON must escape, so the image text can stand directly
        // between the quotes. It grows by a third, so with the payload limit of 6,291,456 bytes an
        // image must stay below 4,718,592 bytes.
        const std::string payload =
            "{\"binding\":" + binding.dump() + ",\"data_base64\":\"" + Base64::encode(image) + "\"}";
        if (payload.size() > artifactPayloadLimit) return std::nullopt;
        const auto box = detail::sealBox(artifactOuterLabel, artifactEnvelopeLabel, artifactKDFInfo,
                                         {reportContract, seal.keyID, seal.jobID, descriptor.id, seal.artifactNonce},
                                         payload, seal.reportPublicKey, signingKey, random);
        if (!box) return std::nullopt;
        const nlohmann::ordered_json envelope = {
            {"contract", reportContract},
            {"key_id", seal.keyID},
            {"job_id", seal.jobID},
            {"artifact_id", descriptor.id},
            {"artifact_nonce", seal.artifactNonce},
            {"ephemeral_public_key", box->ephemeralPublicKey},
            {"cipher_nonce", box->cipherNonce},
            {"ciphertext", box->ciphertext},
            {"signature", box->signature},
        };
        return envelope.dump();
    } catch (...) {
        // Among other failures, dump throws on a text that is not valid UTF-8; the caller then
        // gets nothing.
        return std::nullopt;
    }
}

}  // namespace gw::FlightCheck
