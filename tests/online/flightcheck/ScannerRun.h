// The scanner's side of a finished Flight Check job for the tests: the sealed report fixture bound
// to an admitted job, and the screenshots it carries as the scanner binds and seals them. Digests
// and Base64 come from OpenSSL directly, apart from the client's own encoders.
#pragma once

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "online/flightcheck/Configuration.h"
#include "online/flightcheck/Session.h"
#include "tests/protocol/OpenSSLReference.h"
#include "tests/protocol/SealedReportFixture.h"
#include "tests/support/FlightCheckTestSetup.h"
#include "tests/support/ScannerPeer.h"
#include "tests/support/SitePeer.h"

namespace gw::test {

// A screenshot as the scanner made it.
struct ScreenshotBytes {
    std::string bytes;
    std::string mediaType;
};

// An artifact's SHA-256 as reports and bindings name it: unpadded base64url.
inline std::string artifactDigest(std::string_view bytes) { return referenceBase64URL(referenceSHA256(bytes)); }

// Names `shot` in the report's entry for an artifact: its type, digest and size.
inline void describeArtifact(OrderedJSON& descriptor, const ScreenshotBytes& shot) {
    descriptor["media_type"] = shot.mediaType;
    descriptor["sha256"] = artifactDigest(shot.bytes);
    descriptor["bytes"] = shot.bytes.size();
}

// What the scanner seals for one screenshot: its binding to the job, then the image in standard
// Base64.
inline OrderedJSON artifactPlaintext(const ScreenshotBytes& shot, const std::string& keyID, const std::string& jobID,
                                     const std::string& targetDigest, const std::string& artifactID,
                                     const std::string& nonce, const FlightCheckConfiguration& configuration) {
    OrderedJSON binding;
    binding["version"] = "deep_inspection.artifact-binding.v1";
    binding["key_id"] = keyID;
    binding["job_id"] = jobID;
    binding["target_digest"] = targetDigest;
    binding["artifact_id"] = artifactID;
    binding["artifact_nonce"] = nonce;
    binding["media_type"] = shot.mediaType;
    binding["bytes"] = shot.bytes.size();
    binding["sha256"] = artifactDigest(shot.bytes);
    binding["sanitizer_version"] = *configuration.sanitizerVersions.begin();
    binding["sanitizer_image_digest"] = *configuration.sanitizerImageDigests.begin();
    binding["created_at"] = "2026-12-14T10:04:00Z";
    OrderedJSON plaintext;
    plaintext["binding"] = binding;
    plaintext["data_base64"] = referenceBase64(shot.bytes);
    return plaintext;
}

// The scanner's run of an admitted job: queued, running, then complete with the fixture report
// bound to this job and carrying `shots` in place of its own artifacts (the first one named as the
// report's screenshot).
inline ScannerPeer::JobLife fixtureJobLife(const ScannerPeer& scanner, const FlightCheck::Session& session,
                                           const FlightCheckConfiguration& configuration,
                                           const std::vector<ScreenshotBytes>& shots) {
    OrderedJSON payload = fixturePayload();
    ScannerPeer::JobLife life;
    life.statuses = {{"queued", "not_committed"}, {"running", "navigation_committed"}, {"complete", "contact_observed"}};
    life.reportNonce = peerBase64URL(std::string(24, 'n'));
    auto& artifacts = payload["report"]["artifacts"];
    while (artifacts.size() > shots.size()) artifacts.erase(artifacts.size() - 1);
    std::vector<std::string> hashes;
    for (std::size_t i = 0; i < shots.size(); ++i) {
        auto& descriptor = artifacts[i];
        describeArtifact(descriptor, shots[i]);
        hashes.push_back(artifactDigest(shots[i].bytes));
        const std::string id = descriptor["id"].get<std::string>();
        const std::string nonce = peerBase64URL(std::string(16, static_cast<char>('a' + i)));
        const OrderedJSON plaintext = artifactPlaintext(shots[i], scanner.reportSigningKeyID(), session.jobID,
                                                        session.targetDigest, id, nonce, configuration);
        life.artifacts.push_back({id, nonce, plaintext.dump()});
    }
    std::sort(hashes.begin(), hashes.end());
    auto& binding = payload["binding"];
    binding["key_id"] = scanner.reportSigningKeyID();
    binding["job_id"] = session.jobID;
    binding["target_digest"] = session.targetDigest;
    binding["report_nonce"] = life.reportNonce;
    binding["processor_manifest_version"] = testManifestVersion;
    binding["processor_manifest_digest"] = testManifestDigest;
    binding["profile_version"] = testProfileVersion;
    binding["profile_digest"] = testProfileDigest;
    binding["artifact_hashes"] = hashes;
    auto& evidence = payload["report"]["evidence"];
    if (!shots.empty() && evidence.contains("screenshot_artifact_id")) {
        evidence["screenshot_artifact_id"] = artifacts[0]["id"];
    }
    life.reportPayload = payload.dump();
    return life;
}

// Takes the fixture report's run into `configuration`: its browser, rules, stages and vocabularies.
inline void adoptFixtureRun(FlightCheckConfiguration& configuration, const FlightCheckConfiguration& run) {
    configuration.browserImages = run.browserImages;
    configuration.rulesets = run.rulesets;
    configuration.stageManifests = run.stageManifests;
    configuration.findingSeverities = run.findingSeverities;
    configuration.observationCodes = run.observationCodes;
    configuration.limitationCodes = run.limitationCodes;
    configuration.behaviorCodes = run.behaviorCodes;
    configuration.stageProvenance = run.stageProvenance;
    configuration.stageAnalyzerVersions = run.stageAnalyzerVersions;
}

// The peers' usable configuration, with the run of the fixture report the scanner will serve.
inline FlightCheckConfiguration peersWithFixtureRun(const SitePeer& site, const ScannerPeer& scanner) {
    FlightCheckConfiguration configuration = usableFlightCheckConfiguration(site, scanner);
    adoptFixtureRun(configuration, fixtureConfiguration(scanner.reportPublicKey()));
    return configuration;
}

}  // namespace gw::test
