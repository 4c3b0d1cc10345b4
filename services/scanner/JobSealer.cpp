/*
 * Builds the report binding, then encrypts and signs what a finished visit left, giving back
 * either the whole set of envelopes or an empty SealedJob. The inputs that later steps depend on
 * are checked first, then the binding is filled from the job and the pins, the artifacts are
 * sealed, and the report comes last. A failure at any step is logged and ends the work, so a
 * result envelope never goes out without the artifacts its report lists.
 */
#include "services/scanner/JobSealer.h"

#include "services/scanner/ScannerText.h"

#include <algorithm>

#include "protocol/FlightCheckArtifactEnvelope.h"
#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "services/common/ServiceLog.h"

namespace gw::scanner {

namespace FC = FlightCheck;

namespace {

constexpr int reportNonceBytes = 24;
constexpr int artifactNonceBytes = 24;

}  // namespace

// The key is dereferenced when sealing without a null test, so the caller must pass one.
JobSealer::JobSealer(std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> signingKey, std::string keyID, ScannerPins pins)
    : signingKey_(std::move(signingKey)), keyID_(std::move(keyID)), pins_(std::move(pins)) {}

SealedJob JobSealer::operator()(const JobRecord& job, const VisitOutcome& outcome) const {
    // Stays empty until the last step: each early return hands it back as it is, even when an
    // artifact was already sealed.
    SealedJob sealed;
    const FC::Report& report = outcome.composed.report;
    const auto recipient = FlightCheckBase64URL::decode(job.reportPublicKey);
    const auto reportNonce = randomText(reportNonceBytes);
    // The job's reporting moment must be set before sealing, because the binding and the artifact
    // seals dereference it.
    if (!recipient || !reportNonce || !job.reportedAt) {
        services::ServiceLog::line("scanner: a finished job could not be sealed");
        return sealed;
    }

    FC::ReportBinding binding;
    binding.version = std::string(FC::reportBindingVersion);
    binding.keyID = keyID_;
    binding.jobID = job.jobID;
    binding.targetDigest = job.targetDigest;
    // The same nonce is handed to sealReport below; a fresh one there would leave the binding
    // naming a nonce the envelope was not sealed with.
    binding.nonce = *reportNonce;
    binding.acceptedAt = job.acceptedAt;
    binding.navigationCommittedAt = job.navigationCommittedAt;
    binding.contactObservedAt = job.contactObservedAt;
    binding.reportedAt = *job.reportedAt;
    binding.browserVersion = pins_.browserVersion;
    binding.browserImageDigest = pins_.browserImageDigest;
    binding.rulesetVersion = pins_.rulesetVersion;
    binding.rulesetDigest = pins_.rulesetDigest;
    binding.stageManifestVersion = pins_.stageManifestVersion;
    binding.stageManifestDigest = pins_.stageManifestDigest;
    binding.processorManifestVersion = pins_.processorManifestVersion;
    binding.processorManifestDigest = pins_.processorManifestDigest;
    binding.profileVersion = pins_.profileVersion;
    binding.profileDigest = pins_.profileDigest;
    for (const FC::ArtifactDescriptor& descriptor : report.artifacts)
        binding.artifactHashes.push_back(descriptor.sha256);
    // Sorted so that the binding does not depend on the order of the descriptors: hashes listed as
    // c1, 4f are bound as 4f, c1.
    std::sort(binding.artifactHashes.begin(), binding.artifactHashes.end());

    // The screenshot, the one artifact a visit makes, under the descriptor the report gives it.
    std::vector<std::pair<std::string, std::string>> artifacts;
    for (const FC::ArtifactDescriptor& descriptor : report.artifacts) {
        const auto nonce = randomText(artifactNonceBytes);
        std::optional<std::string> envelope;
        // A descriptor that is not the screenshot's, or a screenshot the outcome lacks, leaves the
        // envelope empty and so fails the sealing of the whole job.
        if (nonce && outcome.screenshot && descriptor.id == outcome.screenshotArtifactID) {
            const FC::ArtifactSeal seal{keyID_,      job.jobID, job.targetDigest, *nonce, pins_.sanitizerVersion,
                                        pins_.sanitizerImageDigest, *job.reportedAt, *recipient};
            envelope = FC::sealArtifact(outcome.screenshot->png, descriptor, seal, *signingKey_, FC::randomBytes);
        }
        if (!envelope) {
            services::ServiceLog::line("scanner: a finished job's artifact could not be sealed");
            return sealed;
        }
        artifacts.emplace_back(descriptor.id, std::move(*envelope));
    }

    const auto payload = FC::encodeReportPayload(binding, report);
    const auto envelope = payload ? FC::sealReport(*payload, {keyID_, job.jobID, *reportNonce, *recipient}, *signingKey_,
                                                   FC::randomBytes)
                                  : std::nullopt;
    if (!envelope) {
        services::ServiceLog::line("scanner: a finished job's report could not be sealed");
        return sealed;
    }
    sealed.resultEnvelope = *envelope;
    sealed.artifacts = std::move(artifacts);
    return sealed;
}

}  // namespace gw::scanner
