/*
 * Turns raw request bodies into typed requests or into refusals that carry a status, a code and a
 * message. Each reader works from the outside in: it parses the text strictly, demands the exact
 * set of members, then tests the types and forms of the values, and the first failure decides the
 * refusal. Later steps rely on earlier ones, because members are indexed and converted without
 * further checks. The readers share no state, and errorBody turns whichever refusal comes out into
 * the JSON that is sent.
 */
#include "services/site/SiteRequests.h"

#include <nlohmann/json.hpp>

#include "engine/DissectedURL.h"
#include "engine/PublicSuffixList.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"
#include "services/common/ReconciliationReceipt.h"
#include "services/site/ProblemReportRules.h"
#include "services/site/SiteConfiguration.h"

namespace gw::services::site {

using FlightCheckStrictJSON::hasExactMembers;

namespace {

SiteRefusal badRequest(std::string message) { return {400, "bad_request", std::move(message)}; }
SiteRefusal unprocessable(std::string code, std::string message) { return {422, std::move(code), std::move(message)}; }

// The app's own strict reader judges the text first (duplicate keys under canonical equivalence,
// escapes, number forms, depth); only then is it decoded.
std::optional<nlohmann::json> strictObject(std::string_view body) {
    auto json = FlightCheckStrictJSON::decode(body);
    // A body that parses but is an array, a string or a number is refused just like one that does
    // not parse, so callers may index the result by member name.
    if (!json || !json->is_object()) return std::nullopt;
    return json;
}

bool isCanonicalRegistrableDomain(const std::string& domain) {
    if (domain.empty() || domain.size() > 253 || domain.front() == '.' || domain.back() == '.' ||
        domain.find('.') == std::string::npos) {
        return false;
    }
    const auto canonical = DissectedURL::canonicalASCIIHost(domain);
    if (!canonical || *canonical != domain || DissectedURL::isIPAddress(domain)) return false;
    const auto registrable = PublicSuffixList::fallback().registrableDomain(domain, true);
    return registrable && *registrable == domain;
}

bool isKey32(const std::string& text) { return FlightCheckWireForms::strictBase64URL(text, 32).has_value(); }

}  // namespace

SiteReading<std::string> readCloudCheckRequest(std::string_view body) {
    // Every Cloud Check reads one: the strict reader's outline of the object is enough for the
    // usual body, one member whose value is a string, and costs a fraction of the decoding. The
    // outline keeps the strict reader's rules; any other body takes the full decoding below,
    // which makes the refusal.
    if (auto outline = FlightCheckStrictJSON::outline(body);
        outline && outline->members.size() == 1 && outline->members.front().key == "registrable_domain" &&
        outline->members.front().text) {
        // Taken as a non-const reference so that the text can be moved out of the outline on
        // success. The explicit move below is needed, since returning through a reference would
        // copy.
        std::string& domain = *outline->members.front().text;
        if (!isCanonicalRegistrableDomain(domain)) {
            return unprocessable("invalid_domain", "registrable_domain is not a canonical registrable domain.");
        }
        return std::move(domain);
    }
    const auto json = strictObject(body);
    if (!json) return badRequest("The body is not one strict JSON object.");
    if (!hasExactMembers(*json, {"registrable_domain"})) return badRequest("The body must hold registrable_domain only.");
    // Indexing a const JSON object with a missing key is undefined behaviour, so the exact-member
    // test has to come before this line.
    const auto& domain = (*json)["registrable_domain"];
    if (!domain.is_string() || !isCanonicalRegistrableDomain(domain.get<std::string>())) {
        return unprocessable("invalid_domain", "registrable_domain is not a canonical registrable domain.");
    }
    return domain.get<std::string>();
}

SiteReading<std::monostate> readAvailabilityRequest(std::string_view body) {
    const auto json = strictObject(body);
    if (!json) return badRequest("The body is not one strict JSON object.");
    if (!hasExactMembers(*json, {"contract"})) return badRequest("The body must hold contract only.");
    // A value that is not a string compares unequal too, so {"contract": 1} is answered as a
    // contract mismatch rather than as a bad request.
    if ((*json)["contract"] != contractVersion) {
        return unprocessable("contract_mismatch", "This site speaks deep_inspection.v1.");
    }
    return std::monostate{};
}

// Unlike the other readers, this one answers each refusal with status 422, even those whose code
// is "bad_request"; the code alone tells a malformed request from a contract mismatch.
SiteReading<GrantRequest> readGrantRequest(std::string_view body) {
    const auto json = strictObject(body);
    if (!json) return unprocessable("bad_request", "The body is not one strict JSON object.");
    if (!hasExactMembers(*json, {"contract", "launch_profile_digest", "processor_manifest_digest",
                                 "processor_manifest_version", "profile_version", "proof_public_key", "region",
                                 "report_encryption_public_key", "reservation_id"})) {
        return unprocessable("bad_request", "The body must hold exactly the nine grant request members.");
    }
    // Has to run before the text helper below, whose get<std::string>() throws on a value of
    // another type.
    for (const auto& [name, value] : json->items()) {
        if (!value.is_string()) return unprocessable("bad_request", "Every member must be a string.");
    }
    const auto text = [&](const char* name) { return (*json)[name].get<std::string>(); };
    if (text("contract") != contractVersion) return unprocessable("contract_mismatch", "This site speaks deep_inspection.v1.");
    // Filled by position, so the order must follow the fields of GrantRequest. All eight are
    // strings, and the compiler would not notice two of them swapped. The ninth member, contract,
    // has been checked and is not carried on.
    GrantRequest request{text("launch_profile_digest"),        text("processor_manifest_digest"),
                         text("processor_manifest_version"),   text("profile_version"),
                         text("proof_public_key"),             text("region"),
                         text("report_encryption_public_key"), text("reservation_id")};
    if (!FlightCheckWireForms::isLowercaseUUIDv4(request.reservationID)) {
        return unprocessable("bad_request", "reservation_id must be a lower-case UUID v4.");
    }
    if (!isKey32(request.proofPublicKey) || !isKey32(request.reportEncryptionPublicKey)) {
        return unprocessable("bad_request", "The public keys must be base64url of 32 bytes.");
    }
    if (!isToken(request.region) || !isToken(request.processorManifestVersion) || !isToken(request.profileVersion) ||
        !isLowercaseHexDigest(request.processorManifestDigest) || !isLowercaseHexDigest(request.launchProfileDigest)) {
        return unprocessable("bad_request", "A version, region or digest is not in its form.");
    }
    return request;
}

SiteReading<std::string> readReconcileRequest(std::string_view body) {
    const auto json = strictObject(body);
    if (!json) return badRequest("The body is not one strict JSON object.");
    if (!hasExactMembers(*json, {"receipt"})) return badRequest("The body must hold receipt only.");
    const auto& receipt = (*json)["receipt"];
    // The type test comes first because get_ref throws on anything but a string. The size is
    // counted in bytes, not characters.
    if (!receipt.is_string() || receipt.get_ref<const std::string&>().empty() ||
        receipt.get_ref<const std::string&>().size() > ReconciliationReceipt::maximumBytes) {
        return badRequest("receipt must be a text of 1 to 16,384 bytes.");
    }
    return receipt.get<std::string>();
}

SiteReading<ProblemReportRequest> readProblemReport(std::string_view body) {
    const auto json = strictObject(body);
    if (!json) return badRequest("The body is not one strict JSON object.");
    if (!hasExactMembers(*json, {"email", "description", "diagnostics", "log_tail"})) {
        return badRequest("The body must hold exactly email, description, diagnostics and log_tail.");
    }
    const auto& j = *json;
    if (!j["email"].is_string() || !j["description"].is_string() || !j["diagnostics"].is_object() ||
        !j["log_tail"].is_string()) {
        return unprocessable("invalid_report", "A member is not of its type.");
    }
    // The diagnostics start empty and are filled by the loop below, which admits a flat object
    // only: a nested object or a number refuses the whole report.
    ProblemReportRequest report{j["email"].get<std::string>(), j["description"].get<std::string>(), {},
                                j["log_tail"].get<std::string>()};
    for (const auto& [key, value] : j["diagnostics"].items()) {
        if (!value.is_string()) return unprocessable("invalid_report", "Diagnostics values must be strings.");
        report.diagnostics[key] = value.get<std::string>();
    }
    // Judges the complete report, so it follows the loop. Only a broken email rule has a code of
    // its own; the other rules share "invalid_report" and differ in their message.
    if (const auto broken = ProblemReportRules::firstBrokenRule(report.email, report.description, report.diagnostics,
                                                                report.logTail)) {
        return unprocessable(*broken == ProblemReportRules::Rule::email ? "invalid_email" : "invalid_report",
                             std::string(ProblemReportRules::describe(*broken)));
    }
    return report;
}

std::string errorBody(const SiteRefusal& refusal) {
    return nlohmann::json{{"error", refusal.code}, {"message", refusal.message}}.dump();
}

}  // namespace gw::services::site
