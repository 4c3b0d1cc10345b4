/*
 * Assembles the Flight Check configuration in two layers and judges whether the result can be
 * used. The shipped layer holds the report vocabulary and user-facing terms; a deployment, when
 * there is one, adds the scanner origin, keys, pins and surface switches. The audience is then
 * derived from the final origin. Building never fails: whatever is absent or unsuitable shows up
 * later, when isUsable returns false.
 */
#include "online/flightcheck/Configuration.h"

#include "protocol/FlightCheckCrypto.h"
#include "online/flightcheck/Session.h"

#include <uriparser/Uri.h>

#include <algorithm>

namespace gw {
namespace {

using FlightCheck::Severity;

// Leaves the scanner origin, keys, pins and surface switches at their defaults, so this layer
// alone does not pass isUsable. The issuer is the product site given here, and isUsable must be
// asked with the same one.
FlightCheckConfiguration shipped(std::optional<ServerEndpoint> endpoint, std::string_view productSiteURL) {
    FlightCheckConfiguration c;
    c.siteEndpoint = std::move(endpoint);
    c.expectedIssuer = std::string(productSiteURL);
    c.findingSeverities = {
        {"credential_exfiltration_target", Severity::high},
        {"payment_exfiltration_target", Severity::high},
        {"credential_form_insecure_transport", Severity::high},
        {"seed_phrase_request", Severity::high},
        {"clickfix_command_instruction", Severity::high},
        {"invalid_tls_identity", Severity::medium},
        {"executable_download_attempt", Severity::medium},
        {"custom_protocol_launch_attempt", Severity::low},
        {"obfuscated_script_behavior", Severity::low},
        {"popup_or_fullscreen_coercion", Severity::low},
        {"mixed_content_active_resource", Severity::low},
    };
    c.observationCodes = {
        "credential_form_present",      "payment_form_present",
        "recovery_code_field_present",  "redirect_chain_present",
        "state_changing_request_blocked", "download_blocked",
        "permission_request_blocked",   "fingerprinting_observed",
        "service_worker_registration_blocked", "automation_challenge_observed",
        "login_wall_observed",          "geographic_denial_observed",
        "security_headers_observed",    "clipboard_write_blocked",
    };
    // The keys here and in stageAnalyzerVersions must be exactly the report's mandatory stage
    // codes. Adding or dropping a stage in one table alone makes isUsable false.
    c.stageProvenance = {
        {"dns", "enforcement_broker"},     {"tls", "enforcement_broker"},
        {"navigation", "enforcement_broker"}, {"response_headers", "enforcement_broker"},
        {"render", "browser_cell"},        {"dom_text", "browser_cell"},
        {"ocr", "artifact_cell"},          {"forms", "browser_cell"},
        {"network", "enforcement_broker"}, {"behavior", "browser_cell"},
        {"downloads", "enforcement_broker"}, {"screenshot", "artifact_cell"},
    };
    c.stageAnalyzerVersions = {
        {"dns", "broker-dns.v1"},           {"tls", "broker-tls.v1"},
        {"navigation", "broker-navigation.v1"}, {"response_headers", "broker-headers.v1"},
        {"render", "chromium-render.v1"},   {"dom_text", "dom-text.v1"},
        {"ocr", "ocr.v1"},                  {"forms", "forms.v1"},
        {"network", "network-summary.v1"},  {"behavior", "behavior.v1"},
        {"downloads", "download-block.v1"}, {"screenshot", "raster-sanitizer.v1"},
    };
    c.limitationCodes = {
        "analyzer_failure", "artifact_unavailable", "blank_page", "bot_challenge", "decoded_byte_cap",
        "dns_cap", "dns_unavailable", "download_cap", "essential_resource_blocked", "frame_cap",
        "geographic_denial", "inconclusive_after_contact", "login_wall", "navigation_error", "origin_cap",
        "request_cap", "screenshot_unavailable", "timeout", "transfer_byte_cap",
    };
    c.behaviorCodes = {
        "clickfix_instruction", "clipboard_write", "custom_protocol", "fingerprinting", "fullscreen",
        "obfuscated_script", "permission_request", "popup", "service_worker", "state_changing_request", "websocket",
    };
    c.processorName = "Amazon Web Services, Inc. (AWS)";
    c.capturedFields = {"redirect_chain", "response_headers", "page_text", "dom",
                        "screenshot", "network_metadata", "attempted_downloads"};
    // Taken from the protocol constant because isUsable compares the two and refuses a different
    // period.
    c.retentionSeconds = FlightCheck::protocolRetentionSeconds;
    c.estimatedSecondsLower = 30;
    c.estimatedSecondsUpper = 180;
    return c;
}

// Equal sizes and a hit for every stage code together prove that the key sets are the same, as map
// keys are unique. An extra key fails on size, and a misspelt one fails on its count of 0.
template <typename Map>
bool keysAreTheMandatoryStages(const Map& map) {
    const auto& stages = FlightCheck::Report::mandatoryStageCodesV1;
    if (map.size() != stages.size()) return false;
    return std::all_of(stages.begin(), stages.end(), [&](std::string_view code) { return map.count(std::string(code)) == 1; });
}

// The length is tested first, so the curve check sees only 32-byte keys. An empty map passes,
// which is why isUsable rejects empty maps beforehand.
bool allKeysAcceptable(const FlightCheckConfiguration::KeyMap& keys) {
    return std::all_of(keys.begin(), keys.end(), [](const auto& entry) {
        return entry.second.size() == 32 && FlightCheckCrypto::isAcceptableEd25519PublicKey(entry.second);
    });
}

// uriparser marks an absent component with a null start. One that is present but empty, such as
// the query after a lone "?", has a start and counts as present.
bool present(const UriTextRangeA& range) { return range.first != nullptr; }

}  // namespace

// Drops the reason for a refused deployment text: refused and absent texts both lead to the
// shipped values alone.
FlightCheckConfiguration FlightCheckConfiguration::production(std::optional<ServerEndpoint> endpoint) {
    return production(std::move(endpoint), FlightCheckDeployment::read(FlightCheckDeployment::embedded()).deployment);
}

// Copies the deployment's values over the shipped ones as they are; soundness is left to isUsable.
FlightCheckConfiguration FlightCheckConfiguration::production(std::optional<ServerEndpoint> endpoint,
                                                              const std::optional<FlightCheckDeployment>& deployment,
                                                              std::string_view productSiteURL) {
    FlightCheckConfiguration c = shipped(std::move(endpoint), productSiteURL);
    if (deployment) {
        c.scannerOrigin = deployment->scannerOrigin;
        c.grantPublicKeys = deployment->grantPublicKeys;
        c.reportPublicKeys = deployment->reportPublicKeys;
        c.processorManifests = deployment->processorManifests;
        c.launchProfiles = deployment->launchProfiles;
        c.stageManifests = deployment->stageManifests;
        c.browserImages = deployment->browserImages;
        c.rulesets = deployment->rulesets;
        c.sanitizerVersions = deployment->sanitizerVersions;
        c.sanitizerImageDigests = deployment->sanitizerImageDigests;
        c.customerSurfaceEnabled = deployment->customerSurfaceEnabled;
        c.staffCanarySurfaceEnabled = deployment->staffCanarySurfaceEnabled;
        // Optional in a deployment, so the shipped name stands unless another is given.
        if (deployment->processorName) c.processorName = *deployment->processorName;
    }
    // Must follow the overlay, which sets the origin. isUsable requires the two to be equal.
    c.expectedAudience = c.scannerOrigin;
    return c;
}

// Insists on the exact lower-case prefix, then lets uriparser split the rest. A host alone or with
// ":8443" passes; a trailing ":", "/" or "?" fails, as does user information before the host.
bool FlightCheckConfiguration::isBareHTTPSOrigin(std::string_view text) {
    if (text.substr(0, 8) != "https://") return false;
    UriUriA uri;
    if (uriParseSingleUriExA(&uri, text.data(), text.data() + text.size(), nullptr) != URI_SUCCESS) return false;
    // The host must be non-empty, and a port, if its colon is there, must have digits after it.
    // The last-character test refuses a closing slash however the parser represents it.
    const bool bare = present(uri.hostText) && uri.hostText.afterLast != uri.hostText.first && !present(uri.userInfo) &&
                      uri.pathHead == nullptr && !uri.absolutePath && !present(uri.query) && !present(uri.fragment) &&
                      (!present(uri.portText) || uri.portText.afterLast != uri.portText.first) && text.back() != '/';
    // The ranges are read into bare before this call releases the parsed members.
    uriFreeUriMembersA(&uri);
    return bare;
}

// Stops at the first missing or unsound item, in an order that matters in one place: key maps are
// tested for emptiness before their keys are checked.
bool FlightCheckConfiguration::isUsable(std::string_view productSiteURL) const {
    if (!customerSurfaceEnabled && !staffCanarySurfaceEnabled) return false;
    if (!siteEndpoint) return false;
    // The scheme test, made strict: a bare https origin, which the audience must repeat exactly
    // and beside which the issuer must be the product site; otherwise every grant would fail.
    if (!isBareHTTPSOrigin(scannerOrigin)) return false;
    // Compared as exact text with no normalising, so a difference in case or an explicit default
    // port is a mismatch.
    if (expectedAudience != scannerOrigin || expectedIssuer != productSiteURL) return false;
    if (grantPublicKeys.empty() || reportPublicKeys.empty()) return false;
    if (findingSeverities.empty() || observationCodes.empty()) return false;
    if (!keysAreTheMandatoryStages(stageProvenance) || !keysAreTheMandatoryStages(stageAnalyzerVersions)) return false;
    if (limitationCodes.empty() || behaviorCodes.empty()) return false;
    if (processorManifests.empty() || launchProfiles.empty() || stageManifests.empty() || browserImages.empty() ||
        rulesets.empty()) {
        return false;
    }
    if (sanitizerVersions.empty() || sanitizerImageDigests.empty()) return false;
    // Exactly 32 bytes, and a point that can verify anything at all.
    if (!allKeysAcceptable(grantPublicKeys) || !allKeysAcceptable(reportPublicKeys)) return false;
    // Availability copies this value, and only the protocol's retention is available.
    return retentionSeconds == FlightCheck::protocolRetentionSeconds;
}

}  // namespace gw
