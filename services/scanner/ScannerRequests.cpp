/*
 * Turns request paths and bodies into checked values, or into nothing. A path is split into
 * identifier and tail, and the tail together with the method picks the operation. A body is
 * measured, decoded strictly and held to its exact member names before a value is read. The
 * functions keep no state between calls.
 */
#include "services/scanner/ScannerRequests.h"

#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw::scanner {

namespace {

// A string member of 1 to maximum bytes, otherwise nothing. at() throws when the member is
// missing, so hasExactMembers must have passed first.
std::optional<std::string> stringMember(const nlohmann::json& object, const char* name, std::size_t maximum) {
    const auto& value = object.at(name);
    if (!value.is_string())
        return std::nullopt;
    std::string text = value.get<std::string>();
    if (text.empty() || text.size() > maximum)
        return std::nullopt;
    return text;
}

}  // namespace

bool isBase64URLOf(std::string_view text, std::size_t bytes) {
    return FlightCheckWireForms::strictBase64URL(text, bytes).has_value();
}

std::optional<JobRoute> parseJobRoute(std::string_view method, std::string_view path) {
    constexpr std::string_view prefix = "/v1/jobs/";
    // A path shorter than the prefix is no special case: substr returns what there is, and that
    // differs from the prefix.
    if (path.size() > 128 || path.substr(0, prefix.size()) != prefix)
        return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    const std::size_t slash = rest.find('/');
    JobRoute route;
    route.jobID = std::string(rest.substr(0, slash));
    if (!isBase64URLOf(route.jobID, 16))
        return std::nullopt;
    // The tail keeps its slash, so "/v1/jobs/<id>/" has the tail "/" and matches no operation. The
    // npos test is needed because substr throws for a start past the end.
    const std::string_view tail = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    if (tail.empty() && method == "GET")
        route.operation = JobOperation::status;
    else if (tail.empty() && method == "DELETE")
        route.operation = JobOperation::remove;
    else if (tail == "/cancel" && method == "POST")
        route.operation = JobOperation::cancel;
    else if (tail == "/result" && method == "GET")
        route.operation = JobOperation::result;
    else if (tail == "/acknowledge" && method == "POST")
        route.operation = JobOperation::acknowledge;
    else if (tail.substr(0, 11) == "/artifacts/" && method == "GET") {
        route.operation = JobOperation::artifact;
        // 11 is the length of "/artifacts/". A further slash stays in the identifier and fails the
        // base64url check.
        route.artifactID = std::string(tail.substr(11));
        if (!isBase64URLOf(route.artifactID, 16))
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    return route;
}

std::optional<AdmissionBody> parseAdmissionBody(std::string_view body) {
    if (body.size() > maxAdmissionBodyBytes)
        return std::nullopt;
    const auto json = FlightCheckStrictJSON::decode(body, 2);
    if (!json || !json->is_object() ||
        !FlightCheckStrictJSON::hasExactMembers(*json, {"contract", "grant", "idempotency_key", "target_digest", "target_url"}))
        return std::nullopt;
    const auto contract = stringMember(*json, "contract", 64);
    AdmissionBody admission;
    auto grant = stringMember(*json, "grant", 16'384);
    auto key = stringMember(*json, "idempotency_key", 36);
    // 32 bytes are 256 bits, which take 43 base64url characters without padding.
    auto digest = stringMember(*json, "target_digest", 43);
    auto url = stringMember(*json, "target_url", 16'384);
    if (!contract || *contract != contractVersion || !grant || !key || !FlightCheckWireForms::isLowercaseUUIDv4(*key) || !digest ||
        !isBase64URLOf(*digest, 32) || !url)
        return std::nullopt;
    // User information never reaches a visit: "scheme://user@host" is refused here already.
    const std::size_t authority = url->find("://");
    if (authority != std::string::npos) {
        const std::size_t end = url->find_first_of("/?#", authority + 3);
        if (url->substr(authority + 3, end == std::string::npos ? std::string::npos : end - authority - 3).find('@') !=
            std::string::npos)
            return std::nullopt;
    }
    admission.grant = std::move(*grant);
    admission.idempotencyKey = std::move(*key);
    admission.targetDigest = std::move(*digest);
    admission.targetURL = std::move(*url);
    return admission;
}

bool isContractBody(std::string_view body) {
    if (body.size() > maxContractBodyBytes)
        return false;
    const auto json = FlightCheckStrictJSON::decode(body, 1);
    // The order matters: each test makes the next one valid, and at() and get are reached only for
    // an object whose one member is a string.
    return json && json->is_object() && FlightCheckStrictJSON::hasExactMembers(*json, {"contract"}) && json->at("contract").is_string() &&
           json->at("contract").get<std::string>() == contractVersion;
}

}  // namespace gw::scanner
