// Fuzz target for opening a sealed Flight Check report, against one fixed live job. The first
// byte chooses what the rest is: even, a whole envelope body, opened as it is (almost always
// refused at the signature, so this drives the bounds, the strict reader and the member checks);
// odd, a payload, which the harness seals correctly for the job before opening it (this drives
// decryption, the binding, the report and the evidence checks). Beyond not crashing, an opened
// report must belong to the job and be opened the same way twice.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/protocol/FlightCheckFuzzJob.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckReportEnvelope.h"

namespace {

namespace FC = gw::FlightCheck;

using fuzzjob::fail;
using fuzzjob::jobID;
using fuzzjob::keyID;
using fuzzjob::quoted;
constexpr char reportNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

fuzzjob::Job& job() {
    static fuzzjob::Job instance;
    return instance;
}

std::string seal(std::string_view plaintext) {
    const fuzzjob::SealedMembers s = fuzzjob::seal(
        job(), {FC::reportOuterLabel, FC::reportKDFInfo, FC::reportEnvelopeLabel}, {reportNonce}, plaintext);
    return "{\"contract\":\"deep_inspection.v1\",\"key_id\":" + quoted(keyID) + ",\"job_id\":" + quoted(jobID) +
           ",\"report_nonce\":" + quoted(reportNonce) + ",\"ephemeral_public_key\":" + quoted(s.ephemeralPublicKey) +
           ",\"cipher_nonce\":" + quoted(s.cipherNonce) + ",\"ciphertext\":" + quoted(s.ciphertext) +
           ",\"signature\":" + quoted(s.signature) + "}";
}

void check(std::string_view input) {
    if (input.empty()) return;
    const fuzzjob::Job& j = job();
    const std::string body = fuzzjob::envelopeBody(input, seal);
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
