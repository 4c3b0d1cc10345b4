/*
 * Turns deployment text into a FlightCheckDeployment or a reason for refusing it. Control runs
 * from size to strict syntax to the exact set of members, and only then to the values. The value
 * helpers throw on the first bad one and read catches it, so a partly filled deployment is never
 * returned. Whether the accepted values suffice for use is a separate question, answered by the
 * configuration's isUsable.
 */
#include "online/flightcheck/Deployment.h"

#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace gw {
namespace {

using nlohmann::json;
namespace Forms = FlightCheckWireForms;

// The required members. A new one needs its name here and a line in deployment() to read it; the
// optional processor name is kept apart so that the count in read stays right.
constexpr std::array<std::string_view, 12> members = {
    "scanner_origin",      "grant_public_keys", "report_public_keys",  "processor_manifests",
    "launch_profiles",     "stage_manifests",   "browser_images",      "rulesets",
    "sanitizer_versions",  "sanitizer_image_digests", "customer_surface_enabled", "staff_canary_surface_enabled",
};

// Named to the user before an address is sent; the only member a deployment may leave out.
constexpr std::string_view processorNameMember = "processor_name";

constexpr std::size_t maximumOriginBytes = 2048;
constexpr std::size_t maximumProcessorNameBytes = 256;

// Carries no detail, because read reports each bad value as the same refusal. It does not leave
// this file's code.
struct BadValue {};

// Adapts a form, which takes a pointer and answers with an optional, to helpers that either return
// text or throw.
template <typename Form>
std::string formed(const json& value, Form form) {
    auto text = form(&value);
    if (!text) throw BadValue{};
    return std::move(*text);
}

std::string token(const json& value) { return formed(value, Forms::boundedToken); }
std::string hexDigest(const json& value) { return formed(value, Forms::hexDigestText); }
std::string digest(const json& value) { return formed(value, Forms::digestText); }

// Stores the 32 decoded bytes, not their base64url text. Whether they make an acceptable key is
// tested later, in isUsable.
std::string publicKey(const json& value) {
    if (!value.is_string()) throw BadValue{};
    auto bytes = Forms::strictBase64URL(value.get_ref<const std::string&>(), 32);
    if (!bytes) throw BadValue{};
    return std::move(*bytes);
}

// An object from tokens (key IDs, versions) to values of one form.
template <typename Value>
std::map<std::string, std::string> tokenMap(const json& object, Value value) {
    if (!object.is_object()) throw BadValue{};
    std::map<std::string, std::string> map;
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The key is wrapped as JSON so that it passes through the same token check as a value.
        map.emplace(token(json(it.key())), value(it.value()));
    }
    return map;
}

// A repeated element is merged, not refused: two equal entries give a set of one. An empty array
// is accepted here too.
template <typename Value>
std::set<std::string> textSet(const json& array, Value value) {
    if (!array.is_array()) throw BadValue{};
    std::set<std::string> set;
    for (const auto& element : array) set.insert(value(element));
    return set;
}

bool flag(const json& value) {
    const auto answer = Forms::jsonBoolean(&value);
    if (!answer) throw BadValue{};
    return *answer;
}

// Relies on read having checked the members; a missing one would make at() throw and end as a bad
// value.
FlightCheckDeployment deployment(const json& object) {
    FlightCheckDeployment d;
    d.scannerOrigin = formed(object.at("scanner_origin"), [](const json* v) {
        return Forms::boundedText(v, maximumOriginBytes);
    });
    d.grantPublicKeys = tokenMap(object.at("grant_public_keys"), publicKey);
    d.reportPublicKeys = tokenMap(object.at("report_public_keys"), publicKey);
    d.processorManifests = tokenMap(object.at("processor_manifests"), hexDigest);
    d.launchProfiles = tokenMap(object.at("launch_profiles"), hexDigest);
    d.stageManifests = tokenMap(object.at("stage_manifests"), digest);
    d.browserImages = tokenMap(object.at("browser_images"), digest);
    d.rulesets = tokenMap(object.at("rulesets"), digest);
    d.sanitizerVersions = textSet(object.at("sanitizer_versions"), token);
    d.sanitizerImageDigests = textSet(object.at("sanitizer_image_digests"), digest);
    d.customerSurfaceEnabled = flag(object.at("customer_surface_enabled"));
    d.staffCanarySurfaceEnabled = flag(object.at("staff_canary_surface_enabled"));
    if (object.contains(processorNameMember)) {
        d.processorName = formed(object.at(processorNameMember), [](const json* v) {
            return Forms::boundedText(v, maximumProcessorNameBytes);
        });
        // An empty name would replace the shipped one and leave the user with no processor named.
        if (d.processorName->empty()) throw BadValue{};
    }
    return d;
}

}  // namespace

// Returns fixed phrases that quote nothing from the deployment text. The last return covers a
// value outside the enumeration.
std::string_view FlightCheckDeployment::describe(Refusal refusal) {
    switch (refusal) {
    case Refusal::tooLarge: return "the deployment text is too large";
    case Refusal::notStrictJSON: return "the deployment text is not strict JSON (or repeats a key)";
    case Refusal::wrongMembers: return "the deployment text has an unknown or a missing member";
    case Refusal::badValue: return "a deployment value is not in its form";
    }
    return "the deployment text was refused";
}

FlightCheckDeployment::Reading FlightCheckDeployment::read(std::string_view text) {
    // Empty text means there is no deployment, which is not a refusal.
    if (text.empty()) return {};
    if (text.size() > maximumBytes) return {std::nullopt, Refusal::tooLarge};
    const auto keys = FlightCheckStrictJSON::topLevelKeyOrder(text);
    // With no key list, the validity test tells malformed text from valid JSON whose members
    // cannot be listed.
    if (!keys) return {std::nullopt, FlightCheckStrictJSON::isValid(text) ? Refusal::wrongMembers : Refusal::notStrictJSON};
    const bool namesProcessor = std::find(keys->begin(), keys->end(), processorNameMember) != keys->end();
    // Expects 12 keys, or 13 when the processor name is among them. Thirteen keys without that
    // name are refused here, and the loop below catches a wrong name within a correct count.
    if (keys->size() != members.size() + (namesProcessor ? 1 : 0)) return {std::nullopt, Refusal::wrongMembers};
    for (const auto& member : members) {
        if (std::find(keys->begin(), keys->end(), member) == keys->end()) return {std::nullopt, Refusal::wrongMembers};
    }
    try {
        const json object = json::parse(text.begin(), text.end(), nullptr, false);
        if (!object.is_object()) return {std::nullopt, Refusal::notStrictJSON};
        return {deployment(object), std::nullopt};
    } catch (...) {
        return {std::nullopt, Refusal::badValue};
    }
}

}  // namespace gw
