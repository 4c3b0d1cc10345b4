// Binding validation compares, in order: the identity of the run, the processor and launch
// profile against the grant, the pinned components against the configuration, the moments
// against the admission clocks and the current time, and the artifact hashes' own form. Texts are
// compared exactly as received; nothing is trimmed or case-folded.
#include "protocol/FlightCheckReportBinding.h"

#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckReportValidation.h"
#include "protocol/FlightCheckTrust.h"
#include "protocol/FlightCheckWireForms.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>

namespace gw::FlightCheck {
namespace {

using nlohmann::json;

// Converts a report binding between JSON and a flat struct of texts, and decides whether a decoded
// binding fits the run at hand. Decoding tests only presence and JSON type, so a decoded binding
// can still hold malformed dates or digests until validateBinding has parsed them. openReport
// first checks the member names and their order against reportBindingKeys, then decodes, then
// validates, and only afterwards compares the report's artifact hashes with the binding's list.
// Nothing is kept between calls; the shared data are constants.
constexpr auto longestVisit = std::chrono::seconds(3600);
// Applies only to the reported moment against the current time, so a scanner clock up to 300
// seconds ahead is tolerated. The one hour limit and the evidence expiry get no such slack.
constexpr auto clockAllowance = std::chrono::seconds(300);
constexpr std::size_t maximumArtifactHashes = 32;

// Points into the JSON object instead of copying, so the result is valid only while that object
// lives unchanged. Null stands for both a missing member and one that is not a string.
const std::string* text(const json& object, const char* key) {
    const auto found = object.find(key);
    return found != object.end() && found->is_string() ? found->get_ptr<const std::string*>() : nullptr;
}

// Present and a string: the text; present and null: absent; anything else: refused.
bool optionalText(const json& object, const char* key, std::optional<std::string>& into) {
    const auto found = object.find(key);
    if (found == object.end()) return false;
    // Succeeds without touching `into`, so the caller must pass an optional that starts empty, as
    // a fresh ReportBinding does.
    if (found->is_null()) return true;
    if (!found->is_string()) return false;
    into = found->get<std::string>();
    return true;
}

// The pin table is not empty and maps the version to exactly the digest.
bool pinned(const FlightCheckTrust::PinMap& table, const std::string& version, const std::string& digest) {
    const auto found = table.find(version);
    return !table.empty() && found != table.end() && found->second == digest;
}

bool isHexDigest(const std::string& digest) {
    // hexDigestText reads a JSON value, so the text is wrapped in one for the call.
    const json value = digest;
    return FlightCheckWireForms::hexDigestText(&value).has_value();
}

// The digests come in two spellings. Browser image, ruleset, stage manifest and artifact digests
// are base64url of 32 bytes; processor manifest and profile digests must pass isHexDigest instead.
bool isDigest(const std::string& digest) { return FlightCheckWireForms::strictBase64URL(digest, 32).has_value(); }

}  // namespace

// openReport compares a payload's binding keys with this array position by position, so its order
// is part of the format. A new member must be added here, in the struct, in the decoder and at the
// same place in the encoder, or sealed payloads no longer open.
const std::array<std::string_view, 20> reportBindingKeys = {
    "version",
    "key_id",
    "job_id",
    "target_digest",
    "report_nonce",
    "accepted_at",
    "navigation_committed_at",
    "contact_observed_at",
    "reported_at",
    "browser_version",
    "browser_image_digest",
    "ruleset_version",
    "ruleset_digest",
    "stage_manifest_version",
    "stage_manifest_digest",
    "processor_manifest_version",
    "processor_manifest_digest",
    "profile_version",
    "profile_digest",
    "artifact_hashes",
};

// Fills seventeen mandatory texts through a table of field pointers, then the two nullable
// moments, then the hashes. Unknown members are ignored here; openReport refuses them beforehand
// with its exact member check.
std::optional<ReportBinding> decodeReportBinding(const json& object) {
    if (!object.is_object()) return std::nullopt;
    ReportBinding binding;
    const std::pair<const char*, std::string*> texts[] = {
        {"version", &binding.version},
        {"key_id", &binding.keyID},
        {"job_id", &binding.jobID},
        {"target_digest", &binding.targetDigest},
        {"report_nonce", &binding.nonce},
        {"accepted_at", &binding.acceptedAt},
        {"reported_at", &binding.reportedAt},
        {"browser_version", &binding.browserVersion},
        {"browser_image_digest", &binding.browserImageDigest},
        {"ruleset_version", &binding.rulesetVersion},
        {"ruleset_digest", &binding.rulesetDigest},
        {"stage_manifest_version", &binding.stageManifestVersion},
        {"stage_manifest_digest", &binding.stageManifestDigest},
        {"processor_manifest_version", &binding.processorManifestVersion},
        {"processor_manifest_digest", &binding.processorManifestDigest},
        {"profile_version", &binding.profileVersion},
        {"profile_digest", &binding.profileDigest},
    };
    for (const auto& [key, field] : texts) {
        const std::string* value = text(object, key);
        // Only absence or a wrong type fails; an empty string is copied like any other text.
        if (!value) return std::nullopt;
        *field = *value;
    }
    if (!optionalText(object, "navigation_committed_at", binding.navigationCommittedAt) ||
        !optionalText(object, "contact_observed_at", binding.contactObservedAt)) {
        return std::nullopt;
    }
    const auto hashes = object.find("artifact_hashes");
    if (hashes == object.end() || !hashes->is_array()) return std::nullopt;
    // An empty array is accepted and gives an empty list. Count, order and form of the hashes are
    // left to validateBinding.
    for (const json& hash : *hashes) {
        if (!hash.is_string()) return std::nullopt;
        binding.artifactHashes.push_back(hash.get<std::string>());
    }
    return binding;
}

std::optional<std::string> encodeReportBinding(const ReportBinding& binding) {
    // An absent moment is written as an explicit null because decodeReportBinding refuses a
    // binding whose moment keys are missing.
    const auto moment = [](const std::optional<std::string>& value) {
        return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
    };
    try {
        // ordered_json keeps the members as listed. Plain nlohmann::json would sort them by name,
        // and the order check on opening would then refuse the payload.
        const nlohmann::ordered_json object = {
            {"version", binding.version},
            {"key_id", binding.keyID},
            {"job_id", binding.jobID},
            {"target_digest", binding.targetDigest},
            {"report_nonce", binding.nonce},
            {"accepted_at", binding.acceptedAt},
            {"navigation_committed_at", moment(binding.navigationCommittedAt)},
            {"contact_observed_at", moment(binding.contactObservedAt)},
            {"reported_at", binding.reportedAt},
            {"browser_version", binding.browserVersion},
            {"browser_image_digest", binding.browserImageDigest},
            {"ruleset_version", binding.rulesetVersion},
            {"ruleset_digest", binding.rulesetDigest},
            {"stage_manifest_version", binding.stageManifestVersion},
            {"stage_manifest_digest", binding.stageManifestDigest},
            {"processor_manifest_version", binding.processorManifestVersion},
            {"processor_manifest_digest", binding.processorManifestDigest},
            {"profile_version", binding.profileVersion},
            {"profile_digest", binding.profileDigest},
            {"artifact_hashes", binding.artifactHashes},
        };
        // dump throws on a text that is not valid UTF-8, and the catch below turns that into an
        // empty result.
        return object.dump();
    } catch (...) {
        return std::nullopt;
    }
}

// Stops at the first failed check and reports only false, not which rule was broken. The order
// also matters for the code: the last checks dereference `accepted` and `reported`, which the
// clock step has by then shown to be present.
bool validateBinding(const ReportBinding& binding, const ReportEnvelope& envelope, const LiveSession& live,
                     const FlightCheckTrust& configuration, Date now) {
    // This job, this address, this report, the acceptance exactly as the scanner wrote it.
    if (binding.version != reportBindingVersion || binding.keyID != envelope.keyID || binding.jobID != envelope.jobID ||
        binding.targetDigest != live.targetDigest || binding.nonce != envelope.reportNonce ||
        binding.acceptedAt != live.lifecycle.acceptedText) {
        return false;
    }
    // The processor and launch profile the grant named.
    const GrantClaims& claims = live.grant.claims;
    // Equality with the grant is not enough: the same pairs must also be in the pin tables below,
    // so a grant that names an unpinned manifest or profile is still refused.
    if (binding.processorManifestVersion != claims.processorManifestVersion ||
        binding.processorManifestDigest != claims.processorManifestDigest ||
        binding.profileVersion != claims.profileVersion || binding.profileDigest != claims.profileDigest ||
        !isHexDigest(binding.processorManifestDigest) || !isHexDigest(binding.profileDigest)) {
        return false;
    }
    // Every component pinned by the configuration.
    if (!pinned(configuration.processorManifests, binding.processorManifestVersion, binding.processorManifestDigest) ||
        !pinned(configuration.launchProfiles, binding.profileVersion, binding.profileDigest) ||
        !pinned(configuration.browserImages, binding.browserVersion, binding.browserImageDigest) ||
        !pinned(configuration.rulesets, binding.rulesetVersion, binding.rulesetDigest) ||
        !pinned(configuration.stageManifests, binding.stageManifestVersion, binding.stageManifestDigest) ||
        !isDigest(binding.browserImageDigest) || !isDigest(binding.rulesetDigest) ||
        !isDigest(binding.stageManifestDigest)) {
        return false;
    }
    // accepted <= reported <= min(accepted + 1 h, evidence expiry, now + 5 min).
    const auto accepted = parseInternetDate(binding.acceptedAt);
    const auto reported = parseInternetDate(binding.reportedAt);
    // The earliest upper bound decides, and each bound is inclusive. With acceptance at 12:00 and
    // now at 12:10, a report at 12:15 passes the clock test and one at 12:16 fails. With now at
    // 13:30, a report at 13:01 fails because 3660 seconds exceed 3600.
    if (!accepted || !reported || *accepted > *reported || *reported - *accepted > longestVisit ||
        *reported > live.lifecycle.evidenceExpiry || *reported > now + clockAllowance) {
        return false;
    }
    // At most 32 distinct digests in ascending order.
    const auto& hashes = binding.artifactHashes;
    // is_sorted accepts equal neighbours, so adjacent_find is needed to refuse repeats, and it
    // finds all of them because the list is known to be sorted. An empty list passes. Since
    // openReport keeps repeats when it collects the report's digests, a report with two artifacts
    // of the same digest cannot match a valid binding.
    if (hashes.size() > maximumArtifactHashes || !std::is_sorted(hashes.begin(), hashes.end()) ||
        std::adjacent_find(hashes.begin(), hashes.end()) != hashes.end() ||
        !std::all_of(hashes.begin(), hashes.end(), isDigest)) {
        return false;
    }
    // accepted <= navigation committed <= contact observed <= reported; contact only
    // after a navigation.
    std::optional<Date> navigation;
    std::optional<Date> contact;
    // The assignment inside the condition parses the moment only when one was given. A text that
    // does not parse is refused, while an absent moment leaves `navigation` empty.
    if (binding.navigationCommittedAt && !(navigation = parseInternetDate(*binding.navigationCommittedAt))) return false;
    if (binding.contactObservedAt && !(contact = parseInternetDate(*binding.contactObservedAt))) return false;
    if (navigation && (*navigation < *accepted || *navigation > *reported)) return false;
    // The test for a missing navigation comes first so that the comparison never reads an empty
    // optional. Equal moments pass: navigation and contact both at 12:01 are fine in a report of
    // 12:02, but contact at 12:01 without a navigation is refused.
    if (contact && (!navigation || *contact < *navigation || *contact > *reported)) return false;
    return true;
}

}  // namespace gw::FlightCheck
