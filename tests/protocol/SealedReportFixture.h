// The job a sealed report fixture belongs to: the payload in data/sealed_report_payload.json (a
// "caution" report with one finding, one observation, a limitation, two screenshots and evidence
// of every kind), the live session and configuration it was made for, the moment it is opened,
// and a scanner that seals it. Tests change the payload or the envelope and open the result.
#pragma once

#include "online/flightcheck/Configuration.h"
#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckReportValidation.h"
#include "tests/support/ReportSealer.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <memory>
#include <string>

namespace gw::test {

using OrderedJSON = nlohmann::ordered_json;

// Used in three places that have to agree: the grant's claims, the configuration's public keys and
// the envelope that sealText makes.
inline constexpr char fixtureKeyID[] = "scanner-report-2026";
inline constexpr char fixtureJobID[] = "EBESExQVFhcYGRobHB0eHw";
inline constexpr char fixtureReportNonce[] = "QEFCQ0RFRkdISUpLTE1OTw";

// Throws on text that doesn't parse, so a mistyped date stops the test at once instead of
// dereferencing an empty result.
inline FlightCheck::Date fixtureDate(std::string_view text) {
    const auto date = FlightCheck::parseReportDate(text);
    if (!date) throw std::runtime_error("fixture date");
    return *date;
}

// The ordered JSON type keeps members in the order the file has them, so dumping the payload
// writes them in that order too. A file that can't be opened leaves the text empty, and parse
// throws on that.
inline OrderedJSON fixturePayload() {
    std::ifstream file(std::string(GW_TESTS_DIR) + "/protocol/data/sealed_report_payload.json", std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return OrderedJSON::parse(text.str());
}

// Each call generates new keys, so a report sealed to one session's report key is not sealed to
// another's. Copies of one session share its keys through the shared pointers.
inline FlightCheck::LiveSession fixtureLiveSession() {
    auto proofKey = FlightCheckCrypto::Ed25519PrivateKey::generate();
    auto reportKey = FlightCheckCrypto::X25519PrivateKey::generate();
    if (!proofKey || !reportKey) throw std::runtime_error("fixture keys");
    FlightCheck::GrantClaims claims;
    claims.issuer = "https://glintwatch.example";
    claims.audience = "https://scanner.glintwatch.example";
    claims.scope = "deep_inspection:submit";
    claims.contract = "deep_inspection.v1";
    // This version and digest, and the profile's below, are repeated in fixtureConfiguration;
    // change both places together.
    claims.processorManifestVersion = "processor-2026.12";
    claims.processorManifestDigest = "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb";
    claims.profileVersion = "profile-7";
    claims.profileDigest = "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0";
    claims.reportSigningKeyID = fixtureKeyID;
    claims.maxEvidenceTTLSeconds = 3600;
    // Each moment is given twice, as text and parsed, in the same order: 10:00, 10:10 and 11:00.
    // An edit to one has to be made to its twin.
    FlightCheck::LifecycleClocks clocks{"2026-12-14T10:00:00Z",
                                        "2026-12-14T10:10:00Z",
                                        "2026-12-14T11:00:00Z",
                                        fixtureDate("2026-12-14T10:00:00Z"),
                                        fixtureDate("2026-12-14T10:10:00Z"),
                                        fixtureDate("2026-12-14T11:00:00Z")};
    return FlightCheck::LiveSession{
        FlightCheck::GrantContext{"header.claims.signature", claims,
                                  std::make_shared<const FlightCheckCrypto::Ed25519PrivateKey>(std::move(*proofKey)),
                                  std::make_shared<const FlightCheckCrypto::X25519PrivateKey>(std::move(*reportKey))},
        fixtureJobID, "NKBABbyvIG7smQvZY32f22cl4KDA1K6_AD8X9MlW61w", "0d5f8b8e-8a5c-4e3b-9b0c-3f1f5f0d6a11",
        clocks};
}

// Takes the signing key as a parameter because it belongs to the sealer of the same fixture; it is
// listed under the key ID that the envelopes name.
inline FlightCheckConfiguration fixtureConfiguration(const std::string& signingPublicKey) {
    FlightCheckConfiguration configuration;
    configuration.reportPublicKeys = {{fixtureKeyID, signingPublicKey}};
    configuration.processorManifests = {
        {"processor-2026.12", "d825be6ffd4c9a27a8cc2f26e4a3b95bc87a8f43289ca467d064d544c509f8eb"}};
    configuration.launchProfiles = {{"profile-7", "1900eab6c028483d7126599ee6f50de0d27907b5c65fa90524580b4b0f9852b0"}};
    configuration.browserImages = {{"chromium-131.0.6778.85", "1MPooRJWq4Kk_HJWDrSisOh7rYIMKQ3ZsDYW3iQKpts"}};
    configuration.rulesets = {{"rules-2026.12.1", "mcAwdUtpJhREo39dbe-Dmp35jsnfinZmYlzoApxo980"}};
    configuration.stageManifests = {{"stages-4", "enfFFYeaOu2-hpdC3U6aRwCIatezzE-L2GwDVuS2VJk"}};
    configuration.findingSeverities = {{"credential_form_on_new_domain", FlightCheck::Severity::medium},
                                       {"known_phishing_kit", FlightCheck::Severity::high}};
    configuration.observationCodes = {"download_blocked", "security_headers_observed"};
    configuration.limitationCodes = {"timeout", "ocr_unavailable"};
    configuration.behaviorCodes = {"clipboard.write", "notification.request"};
    const std::pair<const char*, const char*> stages[] = {
        {"dns", "dns-3"},          {"tls", "tls-2"},           {"navigation", "nav-5"}, {"response_headers", "headers-1"},
        {"render", "render-9"},    {"dom_text", "dom-4"},      {"ocr", "ocr-2"},        {"forms", "forms-6"},
        {"network", "net-3"},      {"behavior", "behavior-2"}, {"downloads", "downloads-1"}, {"screenshot", "shot-1"}};
    for (const auto& [code, version] : stages) {
        // The string_view matters: code is a plain char pointer, and comparing it with a literal
        // directly would compare addresses. Four stages come out as "processor" and the other
        // eight as "browser_cell"; "ocr", for example, gets "processor" and "ocr-2", while "dns"
        // gets "browser_cell" and "dns-3".
        const std::string provenance =
            std::string_view(code) == "dom_text" || std::string_view(code) == "ocr" || std::string_view(code) == "forms" ||
                    std::string_view(code) == "behavior"
                ? "processor"
                : "browser_cell";
        configuration.stageProvenance[code] = provenance;
        configuration.stageAnalyzerVersions[code] = version;
    }
    return configuration;
}

// One scanner, one job, one configuration, one clock.
struct SealedReportFixture {
    // Has to stay declared before configuration, whose initializer asks it for the signing key;
    // members are initialized in the order they are declared.
    ReportSealer sealer;
    FlightCheck::LiveSession live = fixtureLiveSession();
    FlightCheckConfiguration configuration = fixtureConfiguration(sealer.signingPublicKey());
    // Five and a half minutes after the first of the session's clocks and four and a half before
    // the second. Tests can move it before calling open.
    FlightCheck::Date now = fixtureDate("2026-12-14T10:05:30Z");
    OrderedJSON payload = fixturePayload();

    // These three return references into payload, so edits through them are in the next seal().
    // Ordered JSON keeps an object's members in a vector: adding a member may move the others, so
    // fetch the reference again afterwards. A missing member is inserted as null.
    OrderedJSON& binding() { return payload["binding"]; }
    OrderedJSON& report() { return payload["report"]; }
    OrderedJSON& evidence() { return payload["report"]["evidence"]; }

    // Takes any text, so a test can seal something that payload could not hold, such as broken
    // JSON. The recipient key is read from live at the time of the call, but the key ID, job ID
    // and nonce are the constants above, whatever a test has changed in live.
    SealedEnvelope sealText(std::string_view plaintext, const ReportSealer::Recipe& recipe = {}) const {
        return sealer.seal(plaintext, live.grant.reportKey->publicKey(), fixtureKeyID, fixtureJobID, fixtureReportNonce,
                           recipe);
    }
    // Dumps payload as it stands now, without whitespace, so changes have to be made before this
    // call.
    SealedEnvelope seal() const { return sealText(payload.dump()); }

    // Passes live, configuration and now as they are at this moment; a test can seal first, then
    // alter one of them and open the same body against it.
    FlightCheck::Outcome<FlightCheck::OpenedReport> open(std::string_view body) const {
        return FlightCheck::openReport(body, live, configuration, now);
    }
    // The envelope is a temporary that lasts until the whole return expression is done, so the
    // view passed to open stays valid during the call.
    FlightCheck::Outcome<FlightCheck::OpenedReport> openPayload() const { return open(seal().body()); }
    FlightCheck::Outcome<FlightCheck::OpenedReport> openText(std::string_view plaintext) const {
        return open(sealText(plaintext).body());
    }
};

}  // namespace gw::test
