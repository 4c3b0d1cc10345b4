// The fixed Flight Check job the envelope fuzz targets open against: one live session, the
// configuration that pins what it was granted, and sealing by OpenSSL directly (the client only
// ever opens), so a target can seal a payload correctly before handing it over. The first byte of
// a target's input chooses what the rest is: even, a whole envelope body, opened as it is; odd, a
// payload, sealed for the job before it is opened.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "protocol/FlightCheckTrust.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckReportValidation.h"

namespace fuzzjob {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;

inline constexpr char keyID[] = "scanner-report-2026";
inline constexpr char jobID[] = "EBESExQVFhcYGRobHB0eHw";

[[noreturn]] inline void fail(const char* what) {
    std::fprintf(stderr, "flight check fuzz job: %s\n", what);
    std::abort();
}

inline FC::Date date(std::string_view text) {
    const auto value = FC::parseInternetDate(text);
    if (!value) fail("fixed date");
    return *value;
}

inline FC::LiveSession makeLive() {
    FC::GrantClaims claims;
    claims.processorManifestVersion = "processor-2026.12";
    claims.processorManifestDigest = "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb";
    claims.profileVersion = "profile-7";
    claims.profileDigest = "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0";
    claims.reportSigningKeyID = keyID;
    FC::LifecycleClocks clocks{"2026-12-14T10:00:00Z", "2026-12-14T10:10:00Z", "2026-12-14T11:00:00Z",
                               date("2026-12-14T10:00:00Z"), date("2026-12-14T10:10:00Z"), date("2026-12-14T11:00:00Z")};
    return FC::LiveSession{
        FC::GrantContext{"grant", claims,
                         std::make_shared<const Crypto::Ed25519PrivateKey>(*Crypto::Ed25519PrivateKey::generate()),
                         std::make_shared<const Crypto::X25519PrivateKey>(*Crypto::X25519PrivateKey::generate())},
        jobID, "NKBABbyvIG7smQvZY32f22cl4KDA1K6_AD8X9MlW61w", "idempotency", clocks};
}

inline gw::FlightCheckTrust makeConfiguration(const std::string& signingPublicKey) {
    gw::FlightCheckTrust c;
    c.reportPublicKeys = {{keyID, signingPublicKey}};
    c.processorManifests = {{"processor-2026.12", "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb"}};
    c.launchProfiles = {{"profile-7", "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0"}};
    c.browserImages = {{"chromium-131.0.6778.85", "1MPooRJWq4Kk_HJWDrSisOh7rYIMKQ3ZsDYW3iQKpts"}};
    c.rulesets = {{"rules-2026.12.1", "mcAwdUtpJhREo39dbe-Dmp35jsnfinZmYlzoApxo980"}};
    c.stageManifests = {{"stages-4", "enfFFYeaOu2-hpdC3U6aRwCIatezzE-L2GwDVuS2VJk"}};
    c.findingSeverities = {{"credential_form_on_new_domain", FC::Severity::medium}};
    c.observationCodes = {"download_blocked"};
    c.limitationCodes = {"timeout"};
    c.behaviorCodes = {"clipboard.write"};
    c.sanitizerVersions = {"raster-sanitizer-2.1"};
    c.sanitizerImageDigests = {"enfFFYeaOu2-hpdC3U6aRwCIatezzE-L2GwDVuS2VJk"};
    return c;
}

// AES-256-GCM with the tag appended.
inline std::string gcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext,
                           std::string_view aad) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto* n = reinterpret_cast<const unsigned char*>(nonce.data());
    EVP_CIPHER_CTX* context = EVP_CIPHER_CTX_new();
    std::string out(plaintext.size() + 16, '\0');
    auto* o = reinterpret_cast<unsigned char*>(out.data());
    int length = 0, total = 0;
    bool ok = context && EVP_EncryptInit_ex(context, EVP_aes_256_gcm(), nullptr, k, n) == 1 &&
              EVP_EncryptUpdate(context, nullptr, &length, reinterpret_cast<const unsigned char*>(aad.data()),
                                static_cast<int>(aad.size())) == 1;
    if (ok && !plaintext.empty()) {
        ok = EVP_EncryptUpdate(context, o, &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                               static_cast<int>(plaintext.size())) == 1;
        total = length;
    }
    ok = ok && EVP_EncryptFinal_ex(context, o + total, &length) == 1;
    total += length;
    ok = ok && EVP_CIPHER_CTX_ctrl(context, EVP_CTRL_GCM_GET_TAG, 16, o + total) == 1;
    EVP_CIPHER_CTX_free(context);
    if (!ok) fail("sealing");
    out.resize(static_cast<std::size_t>(total) + 16);
    return out;
}

inline std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The job's keys, session, pinned configuration and the time it is opened at, made once.
struct Job {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    FC::LiveSession live = makeLive();
    gw::FlightCheckTrust configuration = makeConfiguration(signingKey.publicKey());
    FC::Date now = date("2026-12-14T10:05:30Z");
};

// The labels that tell a report's envelope from an artifact's.
struct EnvelopeKind {
    std::string_view outerLabel;
    std::string_view kdfInfo;
    std::string_view envelopeLabel;
};

// The members of an envelope sealed for the job, in base64url, as its body names them.
struct SealedMembers {
    std::string ephemeralPublicKey;
    std::string cipherNonce;
    std::string ciphertext;
    std::string signature;
};

// Seals `plaintext` for the job: `ids` are the envelope's own identifiers after the contract, key
// and job (the report nonce; the artifact ID and nonce).
inline SealedMembers seal(const Job& job, const EnvelopeKind& kind, const std::vector<std::string_view>& ids,
                          std::string_view plaintext) {
    using gw::FlightCheckBase64URL::encode;
    const auto ephemeral = Crypto::X25519PrivateKey::generate();
    const auto secret = ephemeral->agree(job.live.grant.reportKey->publicKey());
    std::string nonce(12, '\0');
    if (!secret || RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) != 1) fail("agreement");
    SealedMembers sealed;
    sealed.ephemeralPublicKey = encode(ephemeral->publicKey());
    sealed.cipherNonce = encode(nonce);
    std::vector<std::string_view> fields{"deep_inspection.v1", keyID, jobID};
    fields.insert(fields.end(), ids.begin(), ids.end());
    fields.push_back(sealed.ephemeralPublicKey);
    fields.push_back(sealed.cipherNonce);
    const std::string outer = FC::fieldMessage(kind.outerLabel, fields);
    const auto salt = Crypto::sha256(outer);
    const auto key = Crypto::hkdfSHA256(secret->view(), std::string_view(reinterpret_cast<const char*>(salt.data()), 32),
                                        kind.kdfInfo, 32);
    if (!key) fail("key derivation");
    sealed.ciphertext = encode(gcmSeal(key->view(), nonce, plaintext, outer));
    const auto signature = job.signingKey.sign(FC::binaryFieldMessage(kind.envelopeLabel, {outer, sealed.ciphertext}));
    if (!signature) fail("signing");
    sealed.signature = encode(*signature);
    return sealed;
}

// The envelope body a target's input stands for: odd first byte, the rest sealed by `sealBody`;
// even, the rest as it is.
template <typename SealBody>
std::string envelopeBody(std::string_view input, SealBody sealBody) {
    const bool sealPayload = (static_cast<unsigned char>(input.front()) & 1) != 0;
    return sealPayload ? sealBody(input.substr(1)) : std::string(input.substr(1));
}

}  // namespace fuzzjob
