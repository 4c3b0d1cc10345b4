// Fuzz target for opening a sealed Flight Check screenshot, against one fixed live job and one
// descriptor. The first byte chooses what the rest is: even, a whole envelope body, opened as it
// is (this drives the bounds, the strict reader and the member checks); odd, a payload, which the
// harness seals correctly for the artifact before opening it (this drives decryption, the
// binding, the base64 image text and the raster check). Beyond not crashing, an opened artifact
// must be the descriptor's and be opened the same way twice.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "online/FlightCheckBase64URL.h"
#include "online/FlightCheckConfiguration.h"
#include "online/FlightCheckCrypto.h"
#include "online/FlightCheckFieldMessage.h"
#include "online/FlightCheckLiveSession.h"
#include "online/FlightCheckArtifactEnvelope.h"
#include "online/FlightCheckReportEnvelope.h"
#include "online/FlightCheckReportValidation.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;
using gw::FlightCheckBase64URL::encode;

constexpr char keyID[] = "scanner-report-2026";
constexpr char jobID[] = "EBESExQVFhcYGRobHB0eHw";
constexpr char artifactID[] = "AQIDBAUGBwgJCgsMDQ4PEA";
constexpr char artifactNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "artifact_envelope: %s\n", what);
    std::abort();
}

FC::Date date(std::string_view text) {
    const auto value = FC::parseInternetDate(text);
    if (!value) fail("fixed date");
    return *value;
}

struct Job {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    FC::LiveSession live = makeLive();
    gw::FlightCheckConfiguration configuration = makeConfiguration(signingKey.publicKey());
    FC::Date now = date("2026-12-14T10:05:30Z");
    FC::ArtifactDescriptor descriptor{artifactID, "image/png", "a3-kNPkqi4CqsC2b8aEuSf_K5CTkATocT2i2fj0rvNA", 70};
    FC::ReportBinding reportBinding = makeReportBinding();

    static FC::ReportBinding makeReportBinding() {
        FC::ReportBinding binding;
        binding.acceptedAt = "2026-12-14T10:00:00Z";
        binding.reportedAt = "2026-12-14T10:05:00Z";
        return binding;
    }

    static FC::LiveSession makeLive() {
        FC::GrantClaims claims;
        claims.processorManifestVersion = "processor-2026.12";
        claims.processorManifestDigest = "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb";
        claims.profileVersion = "profile-7";
        claims.profileDigest = "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0";
        claims.reportSigningKeyID = keyID;
        FC::LifecycleClocks clocks{"2026-12-14T10:00:00Z", "2026-12-14T10:10:00Z", "2026-12-14T11:00:00Z",
                                   date("2026-12-14T10:00:00Z"), date("2026-12-14T10:10:00Z"),
                                   date("2026-12-14T11:00:00Z")};
        return FC::LiveSession{FC::GrantContext{"grant", claims, std::make_shared<const Crypto::Ed25519PrivateKey>(*Crypto::Ed25519PrivateKey::generate()),
                                                std::make_shared<const Crypto::X25519PrivateKey>(*Crypto::X25519PrivateKey::generate())},
                               jobID, "NKBABbyvIG7smQvZY32f22cl4KDA1K6_AD8X9MlW61w", "idempotency", clocks};
    }

    static gw::FlightCheckConfiguration makeConfiguration(const std::string& signingPublicKey) {
        gw::FlightCheckConfiguration c;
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
};

Job& job() {
    static Job instance;
    return instance;
}

// AES-256-GCM with the tag appended; OpenSSL directly, as the client only ever opens.
std::string gcmSeal(std::string_view key, std::string_view nonce, std::string_view plaintext, std::string_view aad) {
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

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

std::string seal(std::string_view plaintext) {
    Job& j = job();
    const auto ephemeral = Crypto::X25519PrivateKey::generate();
    const auto secret = ephemeral->agree(j.live.grant.reportKey->publicKey());
    std::string nonce(12, '\0');
    if (!secret || RAND_bytes(reinterpret_cast<unsigned char*>(nonce.data()), 12) != 1) fail("agreement");
    const std::string ephemeralText = encode(ephemeral->publicKey());
    const std::string nonceText = encode(nonce);
    const std::string outer =
        FC::fieldMessage(FC::artifactOuterLabel,
                         {"deep_inspection.v1", keyID, jobID, artifactID, artifactNonce, ephemeralText, nonceText});
    const auto salt = Crypto::sha256(outer);
    const auto key = Crypto::hkdfSHA256(secret->view(), std::string_view(reinterpret_cast<const char*>(salt.data()), 32),
                                        FC::artifactKDFInfo, 32);
    const std::string ciphertext = encode(gcmSeal(key->view(), nonce, plaintext, outer));
    const auto signature = j.signingKey.sign(FC::binaryFieldMessage(FC::artifactEnvelopeLabel, {outer, ciphertext}));
    return "{\"contract\":\"deep_inspection.v1\",\"key_id\":" + quoted(keyID) + ",\"job_id\":" + quoted(jobID) +
           ",\"artifact_id\":" + quoted(artifactID) +
           ",\"artifact_nonce\":" + quoted(artifactNonce) + ",\"ephemeral_public_key\":" + quoted(ephemeralText) +
           ",\"cipher_nonce\":" + quoted(nonceText) + ",\"ciphertext\":" + quoted(ciphertext) +
           ",\"signature\":" + quoted(encode(*signature)) + "}";
}

void check(std::string_view input) {
    if (input.empty()) return;
    Job& j = job();
    const bool sealPayload = (static_cast<unsigned char>(input.front()) & 1) != 0;
    const std::string body = sealPayload ? seal(input.substr(1)) : std::string(input.substr(1));
    const auto opened = FC::openArtifact(body, j.descriptor, j.live, j.reportBinding, j.configuration, j.now);
    if (!opened) {
        if (opened.failure() != FC::Failure::reportCouldNotBeVerified) fail("refusal other than could-not-be-verified");
        return;
    }
    if (opened->descriptor != j.descriptor || static_cast<std::int64_t>(opened->data.size()) != j.descriptor.bytes ||
        opened->pixelWidth < 1 || opened->pixelHeight < 1) {
        fail("opened artifact not the descriptor's");
    }
    const auto again = FC::openArtifact(body, j.descriptor, j.live, j.reportBinding, j.configuration, j.now);
    if (!again || *again != *opened) fail("opened differently twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
