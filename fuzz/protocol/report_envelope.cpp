// Fuzz target for opening a sealed Flight Check report, against one fixed live job. The first
// byte chooses what the rest is: even, a whole envelope body, opened as it is (almost always
// refused at the signature, so this drives the bounds, the strict reader and the member checks);
// odd, a payload, which the harness seals correctly for the job before opening it (this drives
// decryption, the binding, the report and the evidence checks). Beyond not crashing, an opened
// report must belong to the job and be opened the same way twice.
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
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckReportValidation.h"

namespace {

namespace FC = gw::FlightCheck;
namespace Crypto = gw::FlightCheckCrypto;
using gw::FlightCheckBase64URL::encode;

using fuzzjob::jobID;
using fuzzjob::keyID;
constexpr char reportNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

using fuzzjob::date;
using fuzzjob::fail;
using fuzzjob::gcmSeal;
using fuzzjob::quoted;

struct Job {
    Crypto::Ed25519PrivateKey signingKey = *Crypto::Ed25519PrivateKey::generate();
    FC::LiveSession live = fuzzjob::makeLive();
    gw::FlightCheckTrust configuration = fuzzjob::makeConfiguration(signingKey.publicKey());
    FC::Date now = date("2026-12-14T10:05:30Z");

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
        FC::fieldMessage(FC::reportOuterLabel, {"deep_inspection.v1", keyID, jobID, reportNonce, ephemeralText, nonceText});
    const auto salt = Crypto::sha256(outer);
    const auto key = Crypto::hkdfSHA256(secret->view(), std::string_view(reinterpret_cast<const char*>(salt.data()), 32),
                                        FC::reportKDFInfo, 32);
    const std::string ciphertext = encode(gcmSeal(key->view(), nonce, plaintext, outer));
    const auto signature = j.signingKey.sign(FC::binaryFieldMessage(FC::reportEnvelopeLabel, {outer, ciphertext}));
    return "{\"contract\":\"deep_inspection.v1\",\"key_id\":" + quoted(keyID) + ",\"job_id\":" + quoted(jobID) +
           ",\"report_nonce\":" + quoted(reportNonce) + ",\"ephemeral_public_key\":" + quoted(ephemeralText) +
           ",\"cipher_nonce\":" + quoted(nonceText) + ",\"ciphertext\":" + quoted(ciphertext) +
           ",\"signature\":" + quoted(encode(*signature)) + "}";
}

void check(std::string_view input) {
    if (input.empty()) return;
    Job& j = job();
    const bool sealPayload = (static_cast<unsigned char>(input.front()) & 1) != 0;
    const std::string body = sealPayload ? seal(input.substr(1)) : std::string(input.substr(1));
    const auto opened = FC::openReport(body, j.live, j.configuration, j.now);
    if (!opened) {
        if (opened.failure() != FC::Failure::reportCouldNotBeVerified) fail("refusal other than could-not-be-verified");
        return;
    }
    if (opened->binding.jobID != jobID || opened->binding.targetDigest != j.live.targetDigest ||
        opened->report.version != "deep_inspection.v1") {
        fail("opened report of another job");
    }
    const auto again = FC::openReport(body, j.live, j.configuration, j.now);
    if (!again || again->report != opened->report || again->binding != opened->binding) fail("opened differently twice");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    check(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
