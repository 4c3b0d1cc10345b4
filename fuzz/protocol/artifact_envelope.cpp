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

#include <openssl/rand.h>

#include "fuzz/protocol/FlightCheckFuzzJob.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckTrust.h"
#include "protocol/FlightCheckCrypto.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckArtifactEnvelope.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckReportValidation.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;
using gw::FlightCheckBase64URL::encode;

using fuzzjob::jobID;
using fuzzjob::keyID;
constexpr char artifactID[] = "AQIDBAUGBwgJCgsMDQ4PEA";
constexpr char artifactNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

using fuzzjob::date;
using fuzzjob::fail;
using fuzzjob::gcmSeal;
using fuzzjob::quoted;

struct Job {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    FC::LiveSession live = fuzzjob::makeLive();
    gw::FlightCheckTrust configuration = fuzzjob::makeConfiguration(signingKey.publicKey());
    FC::Date now = date("2026-12-14T10:05:30Z");
    FC::ArtifactDescriptor descriptor{artifactID, "image/png", "a3-kNPkqi4CqsC2b8aEuSf_K5CTkATocT2i2fj0rvNA", 70};
    FC::ReportBinding reportBinding = makeReportBinding();

    static FC::ReportBinding makeReportBinding() {
        FC::ReportBinding binding;
        binding.acceptedAt = "2026-12-14T10:00:00Z";
        binding.reportedAt = "2026-12-14T10:05:00Z";
        return binding;
    }
};

Job& job() {
    static Job instance;
    return instance;
}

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
