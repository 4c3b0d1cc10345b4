// Fuzz target for opening a sealed Flight Check screenshot, against one fixed live job and one
// descriptor. The first byte chooses what the rest is: even, a whole envelope body, opened as it
// is (this drives the bounds, the strict reader and the member checks); odd, a payload, which the
// harness seals correctly for the artifact before opening it (this drives decryption, the
// binding, the base64 image text and the raster check). Beyond not crashing, an opened artifact
// must be the descriptor's and be opened the same way twice.
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/protocol/FlightCheckFuzzJob.h"
#include "protocol/FlightCheckArtifactEnvelope.h"
#include "protocol/FlightCheckFieldMessage.h"
#include "protocol/FlightCheckReportEnvelope.h"

namespace {

namespace FC = gw::FlightCheck;

using fuzzjob::fail;
using fuzzjob::jobID;
using fuzzjob::keyID;
using fuzzjob::quoted;
constexpr char artifactID[] = "AQIDBAUGBwgJCgsMDQ4PEA";
constexpr char artifactNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

// The job, with the one screenshot its report describes.
struct Job : fuzzjob::Job {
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
    const fuzzjob::SealedMembers s =
        fuzzjob::seal(job(), {FC::artifactOuterLabel, FC::artifactKDFInfo, FC::artifactEnvelopeLabel},
                      {artifactID, artifactNonce}, plaintext);
    return "{\"contract\":\"deep_inspection.v1\",\"key_id\":" + quoted(keyID) + ",\"job_id\":" + quoted(jobID) +
           ",\"artifact_id\":" + quoted(artifactID) + ",\"artifact_nonce\":" + quoted(artifactNonce) +
           ",\"ephemeral_public_key\":" + quoted(s.ephemeralPublicKey) + ",\"cipher_nonce\":" + quoted(s.cipherNonce) +
           ",\"ciphertext\":" + quoted(s.ciphertext) + ",\"signature\":" + quoted(s.signature) + "}";
}

void check(std::string_view input) {
    if (input.empty()) return;
    const Job& j = job();
    const std::string body = fuzzjob::envelopeBody(input, seal);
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
