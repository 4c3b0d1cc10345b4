// Opening a report envelope. Each step that fails ends opening with reportCouldNotBeVerified, and
// the steps run strictly in order: the body's size before it is parsed, the strict reader before
// nlohmann builds anything, every member's form before the signature, the signature before any
// key agreement, the plaintext's size before it is parsed, the payload's exact shape before it is
// decoded. A vocabulary mismatch never refuses: it only clears the report's trust flag.
#include "protocol/FlightCheckReportEnvelope.h"

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckLiveSession.h"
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

// Wipes a plaintext when it goes, on every path.
struct CleansedText {
    std::string text;
    ~CleansedText() {
        if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    }
};

template <typename Keys>
bool sameOrder(const std::optional<std::vector<std::string>>& found, const Keys& expected) {
    return found && std::equal(found->begin(), found->end(), expected.begin(), expected.end());
}

template <typename Keys>
bool exactMembers(const json& value, const Keys& expected) {
    return value.is_object() && value.size() == expected.size() &&
           std::all_of(expected.begin(), expected.end(), [&](std::string_view key) { return value.contains(key); });
}

// Every artifact digest of the report, sorted by text with repeats kept, is the binding's list.
bool artifactHashesMatch(const Report& report, const ReportBinding& binding) {
    std::vector<std::string> hashes;
    hashes.reserve(report.artifacts.size());
    for (const ArtifactDescriptor& artifact : report.artifacts) hashes.push_back(artifact.sha256);
    std::sort(hashes.begin(), hashes.end());
    return hashes == binding.artifactHashes;
}

}  // namespace

const std::array<std::string_view, 8> reportEnvelopeKeys = {
    "contract", "key_id", "job_id", "report_nonce", "ephemeral_public_key", "cipher_nonce", "ciphertext", "signature",
};

Outcome<OpenedReport> openReport(std::string_view body, const LiveSession& live,
                                 const FlightCheckTrust& configuration, Date now) {
    // The envelope: bounded, then one strict pass that finds its eight members in order,
    // every one a text (the strict reader decodes each string as nlohmann/json does).
    if (body.size() > envelopeBodyLimit) return refused;
    auto outline = FlightCheckStrictJSON::outline(body);
    if (!outline || outline->members.size() != reportEnvelopeKeys.size()) return refused;
    ReportEnvelope envelope;
    {
        std::string* const fields[] = {&envelope.contract,    &envelope.keyID,       &envelope.jobID,
                                       &envelope.reportNonce, &envelope.ephemeralPublicKey,
                                       &envelope.cipherNonce, &envelope.ciphertext,  &envelope.signature};
        for (std::size_t i = 0; i < reportEnvelopeKeys.size(); ++i) {
            auto& member = outline->members[i];
            if (member.key != reportEnvelopeKeys[i] || !member.text) return refused;
            *fields[i] = std::move(*member.text);
        }
        outline.reset();
    }

    // Each member's value and form.
    if (envelope.contract != reportContract) return refused;
    if (envelope.jobID != live.jobID || !strictBase64URL(envelope.jobID, 16)) return refused;
    if (envelope.keyID != live.grant.claims.reportSigningKeyID) return refused;
    const auto nonce = strictBase64URL(envelope.reportNonce);
    if (!nonce || nonce->size() < minimumReportNonceBytes || nonce->size() > maximumReportNonceBytes) return refused;
    const auto signingKey = configuration.reportPublicKeys.find(envelope.keyID);
    if (signingKey == configuration.reportPublicKeys.end() ||
        !Crypto::isAcceptableEd25519PublicKey(signingKey->second)) {
        return refused;
    }
    const auto signature = strictBase64URL(envelope.signature, Crypto::ed25519SignatureBytes);
    if (!signature) return refused;
    const auto ephemeralKey = strictBase64URL(envelope.ephemeralPublicKey, Crypto::x25519KeyBytes);
    if (!ephemeralKey || !Crypto::isAcceptableX25519PublicKey(*ephemeralKey)) return refused;
    const auto cipherNonce = strictBase64URL(envelope.cipherNonce, Crypto::aesGCMNonceBytes);
    if (!cipherNonce) return refused;
    // The ciphertext's form and size are decided without decoding it; it is decoded only once
    // the signature over its text holds.
    const auto sealedSize = FlightCheckBase64URL::canonicalDecodedSize(envelope.ciphertext);
    if (!sealedSize || *sealedSize < Crypto::aesGCMTagBytes || *sealedSize > ciphertextLimit) return refused;

    // The signature, over the outer fields as received and the ciphertext's text.
    const std::string outer =
        fieldMessage(reportOuterLabel, {envelope.contract, envelope.keyID, envelope.jobID, envelope.reportNonce,
                                        envelope.ephemeralPublicKey, envelope.cipherNonce});
    const std::string signed_ = binaryFieldMessage(reportEnvelopeLabel, {outer, envelope.ciphertext});
    if (!Crypto::ed25519Verify(signingKey->second, *signature, signed_)) return refused;

    // Agreement, derivation, authenticated decryption with the outer message as AAD.
    CleansedText plaintext;
    if (!live.grant.reportKey) return refused;
    {
        const auto secret = live.grant.reportKey->agree(*ephemeralKey);
        if (!secret) return refused;
        const auto salt = Crypto::sha256(outer);
        const auto key = Crypto::hkdfSHA256(
            secret->view(), std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()), reportKDFInfo,
            Crypto::aesGCMKeyBytes);
        if (!key) return refused;
        const auto sealed = FlightCheckBase64URL::decode(envelope.ciphertext);
        if (!sealed) return refused;
        const std::string_view box(*sealed);
        const std::size_t boxSize = box.size() - Crypto::aesGCMTagBytes;
        auto opened = Crypto::aes256GCMOpen(*key, *cipherNonce, box.substr(0, boxSize), box.substr(boxSize), outer);
        if (!opened) return refused;
        plaintext.text = std::move(*opened);
    }

    // The payload: bounded, strict, "binding" then "report", the binding's members in
    // order, the report of exactly its shape, then decoded.
    const std::string_view payload = plaintext.text;
    if (payload.size() > payloadLimit) return refused;
    {
        // One strict pass gives the payload's member order and the binding's.
        const auto payloadOutline = FlightCheckStrictJSON::outline(payload);
        if (!payloadOutline || payloadOutline->members.size() != 2 || payloadOutline->members[0].key != "binding" ||
            payloadOutline->members[1].key != "report" ||
            !sameOrder(payloadOutline->members[0].keys, reportBindingKeys)) {
            return refused;
        }
    }
    static const std::array<std::string_view, 2> payloadKeys = {"binding", "report"};
    std::optional<ReportBinding> binding;
    std::optional<Report> report;
    {
        const json tree = json::parse(payload.begin(), payload.end(), nullptr, false);
        if (tree.is_discarded() || !exactMembers(tree, payloadKeys)) return refused;
        const json& bindingObject = *tree.find("binding");
        if (!exactMembers(bindingObject, reportBindingKeys)) return refused;
        const json& reportObject = *tree.find("report");
        if (!reportJSONHasExactShape(reportObject)) return refused;
        binding = decodeReportBinding(bindingObject);
        report = decodeReport(reportObject);
    }
    if (!binding || !report) return refused;

    // The binding belongs to this run; the report is of this version, names the bound
    // artifacts and keeps every rule.
    if (!validateBinding(*binding, envelope, live, configuration, now)) return refused;
    if (report->version != reportContract || !artifactHashesMatch(*report, *binding) ||
        !validateReport(*report, configuration)) {
        return refused;
    }

    // The configured vocabularies decide only whether the classification is trusted.
    const bool trusted = report->classificationMatches(
        configuration.findingSeverities, configuration.observationCodes, configuration.stageProvenance,
        configuration.stageAnalyzerVersions, configuration.limitationCodes, configuration.behaviorCodes);
    return OpenedReport{report->withClassificationTrusted(trusted), std::move(*binding)};
}

std::optional<std::string> encodeReportPayload(const ReportBinding& binding, const Report& report) {
    try {
        const std::optional<std::string> bindingText = encodeReportBinding(binding);
        if (!bindingText) return std::nullopt;
        json reportObject = encodeReport(report);
        json& evidence = reportObject["evidence"];
        if (!evidence.contains("screenshot_artifact_id")) evidence["screenshot_artifact_id"] = nullptr;
        return "{\"binding\":" + *bindingText + ",\"report\":" + reportObject.dump() + "}";
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<detail::SealedBox> detail::sealBox(std::string_view outerLabel, std::string_view envelopeLabel,
                                                 std::string_view kdfInfo, const std::vector<std::string_view>& leadingFields,
                                                 std::string_view payload, std::string_view recipientPublicKey,
                                                 const Crypto::Ed25519PrivateKey& signingKey, const RandomSource& random) {
    if (!random || recipientPublicKey.size() != Crypto::x25519KeyBytes) return std::nullopt;
    SealedBox box;
    std::optional<Crypto::SecretBytes> key;
    std::string outer;
    {
        // The ephemeral private key: its drawn bytes are wiped as soon as OpenSSL holds the key.
        Outcome<std::string> drawn = random(static_cast<int>(Crypto::x25519KeyBytes));
        if (!drawn) return std::nullopt;
        CleansedText ephemeralBytes{std::move(drawn).value()};
        const auto ephemeral = Crypto::X25519PrivateKey::fromPrivateBytes(ephemeralBytes.text);
        if (!ephemeral) return std::nullopt;
        const auto nonce = random(static_cast<int>(Crypto::aesGCMNonceBytes));
        if (!nonce || nonce->size() != Crypto::aesGCMNonceBytes) return std::nullopt;
        box.ephemeralPublicKey = FlightCheckBase64URL::encode(ephemeral->publicKey());
        box.cipherNonce = FlightCheckBase64URL::encode(*nonce);

        std::vector<std::string_view> fields = leadingFields;
        fields.push_back(box.ephemeralPublicKey);
        fields.push_back(box.cipherNonce);
        outer = fieldMessage(outerLabel, fields);
        const auto secret = ephemeral->agree(recipientPublicKey);
        if (!secret) return std::nullopt;
        const auto salt = Crypto::sha256(outer);
        key = Crypto::hkdfSHA256(secret->view(), std::string_view(reinterpret_cast<const char*>(salt.data()), salt.size()),
                                 kdfInfo, Crypto::aesGCMKeyBytes);
        if (!key) return std::nullopt;
        const auto sealed = Crypto::aes256GCMSeal(*key, *nonce, payload, outer);
        if (!sealed) return std::nullopt;
        box.ciphertext = FlightCheckBase64URL::encode(*sealed);
    }
    const auto signature = signingKey.sign(binaryFieldMessage(envelopeLabel, {outer, box.ciphertext}));
    if (!signature) return std::nullopt;
    box.signature = FlightCheckBase64URL::encode(*signature);
    return box;
}

std::optional<std::string> sealReport(std::string_view payload, const ReportSeal& seal,
                                      const Crypto::Ed25519PrivateKey& signingKey, const RandomSource& random) {
    try {
        const auto nonce = strictBase64URL(seal.reportNonce);
        if (payload.size() > payloadLimit || !strictBase64URL(seal.jobID, 16) || !nonce ||
            nonce->size() < minimumReportNonceBytes || nonce->size() > maximumReportNonceBytes) {
            return std::nullopt;
        }
        const auto box = detail::sealBox(reportOuterLabel, reportEnvelopeLabel, reportKDFInfo,
                                         {reportContract, seal.keyID, seal.jobID, seal.reportNonce}, payload,
                                         seal.reportPublicKey, signingKey, random);
        if (!box) return std::nullopt;
        const nlohmann::ordered_json envelope = {
            {"contract", reportContract},
            {"key_id", seal.keyID},
            {"job_id", seal.jobID},
            {"report_nonce", seal.reportNonce},
            {"ephemeral_public_key", box->ephemeralPublicKey},
            {"cipher_nonce", box->cipherNonce},
            {"ciphertext", box->ciphertext},
            {"signature", box->signature},
        };
        return envelope.dump();
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace gw::FlightCheck
