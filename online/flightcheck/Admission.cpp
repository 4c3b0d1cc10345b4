/*
 * Builds the JSON that asks the scanner to admit a job, and turns the scanner's answer into an
 * Admission or the single failure `responseNotUnderstood`. The reading goes from the outside in:
 * size and strict form, exact member set, the form of the members, the three clocks, and last
 * whether the HTTP status fits the run status. parseAdmission wraps it so that an exception
 * becomes that same failure.
 */
#include "online/flightcheck/Admission.h"

#include <nlohmann/json.hpp>

#include <initializer_list>

#include "protocol/FlightCheckDate.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw::FlightCheckAdmission {

namespace {

using FlightCheckStrictJSON::hasExactMembers;

using nlohmann::json;
using FlightCheck::Failure;

// The pointer looks into the object and is valid while that object lives; null stands both for an
// absent member and for one that is not a string.
const std::string* text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

FlightCheck::Outcome<Admission> read(std::string_view body, long httpStatus) {
    if (body.size() > maximumBodyBytes || !FlightCheckStrictJSON::isValid(body)) return Failure::responseNotUnderstood;
    // Parsed again because isValid gives a verdict and no value; with exceptions off, a failed
    // parse shows up as a discarded value.
    const json answer = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    if (answer.is_discarded() || !hasExactMembers(answer, {"contract", "job_id", "run_status", "contact_state", "accepted_at",
                                                        "queue_expires_at", "evidence_expires_at", "replayed"})) {
        return Failure::responseNotUnderstood;
    }
    const std::string* contract = text(answer, "contract");
    if (!contract || *contract != "deep_inspection.v1") return Failure::responseNotUnderstood;
    const std::string* jobID = text(answer, "job_id");
    if (!jobID || !FlightCheckWireForms::strictBase64URL(*jobID, 16)) return Failure::responseNotUnderstood;
    const std::string* runText = text(answer, "run_status");
    const std::string* contactText = text(answer, "contact_state");
    if (!runText || !contactText) return Failure::responseNotUnderstood;
    const auto run = FlightCheck::fromRawValue<FlightCheck::RunStatus>(*runText);
    if (!run || !FlightCheck::fromRawValue<FlightCheck::ContactState>(*contactText)) return Failure::responseNotUnderstood;
    std::optional<FlightCheck::LifecycleClocks> clocks = parseLifecycleClocks(answer);
    if (!clocks) return Failure::responseNotUnderstood;
    if (!FlightCheckWireForms::jsonBoolean(&answer.at("replayed"))) return Failure::responseNotUnderstood;
    using FlightCheck::RunStatus;
    const bool underway = *run == RunStatus::queued || *run == RunStatus::running;
    // 202 goes with a job that is queued or running, 200 with one in any other run status: a 200
    // that says `queued` is refused.
    if (!((httpStatus == 202 && underway) || (httpStatus == 200 && !underway))) return Failure::responseNotUnderstood;
    return Admission{*jobID, std::move(*clocks)};
}

}  // namespace

std::optional<std::string> requestBody(std::string_view compactGrant, std::string_view idempotencyKey,
                                       std::string_view targetDigest, std::string_view exactURL) {
    try {
        const json body = {{"contract", "deep_inspection.v1"},
                           {"grant", compactGrant},
                           {"idempotency_key", idempotencyKey},
                           {"target_digest", targetDigest},
                           {"target_url", exactURL}};
        // The library's default object keeps its keys sorted, so equal arguments give equal bytes.
        return body.dump();
    } catch (...) {
        return std::nullopt;  // an address that is not UTF-8 cannot be written
    }
}

FlightCheck::Outcome<Admission> parseAdmission(std::string_view body, long httpStatus) {
    try {
        return read(body, httpStatus);
    } catch (...) {
        return Failure::responseNotUnderstood;
    }
}

std::optional<FlightCheck::LifecycleClocks> parseLifecycleClocks(const json& object) {
    if (!object.is_object()) return std::nullopt;
    const std::string* accepted = text(object, "accepted_at");
    const std::string* queue = text(object, "queue_expires_at");
    const std::string* evidence = text(object, "evidence_expires_at");
    if (!accepted || !queue || !evidence) return std::nullopt;
    const auto acceptedAt = FlightCheckDate::parse(*accepted);
    const auto queueExpiry = FlightCheckDate::parse(*queue);
    const auto evidenceExpiry = FlightCheckDate::parse(*evidence);
    if (!acceptedAt || !queueExpiry || !evidenceExpiry) return std::nullopt;
    // Both ends count: with acceptance at 12:00:00 the queue expiry may lie from 12:00:00 to
    // 12:01:00, and 12:01:01 is refused.
    if (*queueExpiry < *acceptedAt || *queueExpiry > *acceptedAt + std::chrono::seconds(maximumQueueSeconds)) {
        return std::nullopt;
    }
    // The lower end is strict here, unlike the queue's: an expiry equal to the acceptance is
    // refused, one exactly 3,600 s later passes.
    if (*evidenceExpiry <= *acceptedAt || *evidenceExpiry > *acceptedAt + std::chrono::seconds(maximumEvidenceSeconds)) {
        return std::nullopt;
    }
    return FlightCheck::LifecycleClocks{*accepted, *queue, *evidence, *acceptedAt, *queueExpiry, *evidenceExpiry};
}

}  // namespace gw::FlightCheckAdmission
