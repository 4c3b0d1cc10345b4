// The Flight Check client's operations on an admitted job: status polls and forgetting.
#include "online/FlightCheckClient.h"

#include <nlohmann/json.hpp>

#include "online/FlightCheckAdmission.h"
#include "online/FlightCheckRequestProof.h"
#include "online/FlightCheckStrictJSON.h"
#include "online/FlightCheckWireForms.h"

namespace gw {

namespace {

using nlohmann::json;
using FlightCheck::Failure;
using FlightCheck::Outcome;
using FlightCheck::Progress;
using FlightCheck::RunStatus;

// The pointer aims into `object` and is valid only while that object lives unchanged. A missing
// key and a value of another type both give null, so callers need one check.
const std::string* text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Accepts only an exact answer: any surplus, missing or mistyped field, or a value that disagrees
// with the admitted job, refuses the whole body. Size and strict syntax are tested first, before a
// JSON tree is built.
Outcome<Progress> readStatus(std::string_view body, const FlightCheck::LiveSession& expected, std::size_t limit) {
    if (body.size() > limit || !FlightCheckStrictJSON::isValid(body)) {
        return Failure::responseNotUnderstood;
    }
    const json object = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    // Exactly eight members here, together with the eight names looked up below, means that an
    // unknown ninth field is refused as surely as a missing one.
    if (object.is_discarded() || !object.is_object() || object.size() != 8) return Failure::responseNotUnderstood;
    for (const char* key : {"contract", "job_id", "run_status", "contact_state", "accepted_at", "queue_expires_at",
                            "evidence_expires_at", "cancel_requested"}) {
        if (!object.contains(key)) return Failure::responseNotUnderstood;
    }
    const std::string* contract = text(object, "contract");
    if (!contract || *contract != FlightCheckClient::contract) return Failure::responseNotUnderstood;
    const std::string* jobID = text(object, "job_id");
    if (!jobID || *jobID != expected.jobID || !FlightCheckWireForms::strictBase64URL(*jobID, 16)) {
        return Failure::responseNotUnderstood;
    }
    const std::string* run = text(object, "run_status");
    const std::string* contact = text(object, "contact_state");
    const auto runStatus = run ? FlightCheck::fromRawValue<RunStatus>(*run) : std::nullopt;
    const auto contactState = contact ? FlightCheck::fromRawValue<FlightCheck::ContactState>(*contact) : std::nullopt;
    if (!runStatus || !contactState) return Failure::responseNotUnderstood;
    const auto lifecycle = FlightCheckAdmission::parseLifecycleClocks(object);
    // The comparison covers the received texts as well as the instants, so a clock respelled from
    // "Z" to "+00:00" is refused although it names the same moment.
    if (!lifecycle || !(*lifecycle == expected.lifecycle)) return Failure::responseNotUnderstood;
    if (!object.at("cancel_requested").is_boolean()) return Failure::responseNotUnderstood;
    Progress progress;
    progress.runStatus = *runStatus;
    progress.contactState = *contactState;
    progress.acceptedAt = lifecycle->accepted;
    return progress;
}

}  // namespace

// Turns anything thrown while reading into the same failure as a malformed body, so callers handle
// only an `Outcome`.
Outcome<Progress> FlightCheckClient::parseStatus(std::string_view body, const FlightCheck::LiveSession& expected) {
    try {
        return readStatus(body, expected, statusBodyLimit);
    } catch (...) {
        return Failure::responseNotUnderstood;
    }
}

// The proof is made from the same method and path that are then sent, so both must come from the
// same arguments. `path` excludes the origin, which is put in front only for the request.
Outcome<FlightCheckExchange::Answer> FlightCheckClient::jobRequest(const FlightCheck::LiveSession& live,
                                                                   std::string_view method, const std::string& path,
                                                                   const std::optional<std::string>& body,
                                                                   std::size_t limit) {
    // An absent body enters the proof as an empty string, while `request` below still receives the
    // absent optional.
    const FlightCheck::ProofRequest proofRequest{live.grant.claims.jti, live.grant.claims.audience, method, path,
                                                 body.value_or(std::string())};
    const auto proof = FlightCheck::makeProof(proofRequest, clock_(), FlightCheck::randomBytes, *live.grant.proofKey);
    if (!proof) return proof.failure();
    FlightCheckExchange::Headers headers;
    for (const auto& header : FlightCheck::proofHeaders(proof.value())) headers.push_back(header);
    return request(method, configuration_.scannerOrigin + path, body, headers, *scannerSession_, limit);
}

// The work runs from the queue and its outcome is handed to `post`, so the completion is not
// called from within the queued work itself. An empty completion is allowed. The queued task holds
// `this`, so the client must still exist when it runs.
void FlightCheckClient::poll(FlightCheck::Session session, Completion<Progress> completion) {
    enqueue([this, session = std::move(session), completion = std::move(completion)] {
        Outcome<Progress> outcome = runPoll(session);
        post([completion, outcome = std::move(outcome)]() mutable {
            if (completion) completion(std::move(outcome));
        });
    });
}

Outcome<Progress> FlightCheckClient::runPoll(const FlightCheck::Session& session) {
    if (const auto refused = entryGates()) return *refused;
    const auto found = sessions_.find(session.localID);
    if (found == sessions_.end()) return Failure::responseNotUnderstood;
    const FlightCheck::LiveSession live = found->second;
    // The local identifier alone is not enough: a handle whose job or address digest differs from
    // the stored record is refused before anything is sent.
    if (live.jobID != session.jobID || live.targetDigest != session.targetDigest) return Failure::responseNotUnderstood;

    // The comparison is strict, so a poll exactly at expiry plus the grace still goes on. Past
    // that the record is dropped, and a later poll with the same handle ends at the lookup above.
    // This stands before the policy check so that an expired job is cleared even when policy
    // forbids inspection.
    if (clock_() - live.lifecycle.evidenceExpiry > evidenceGrace) {
        sessions_.erase(session.localID);
        deleteRemote(live);
        return Failure::reportCouldNotBeVerified;
    }
    if (!policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
    const auto answer = jobRequest(live, "GET", FlightCheck::scannerJobPath(live.jobID), std::nullopt, statusAnswerLimit);
    if (!answer) return answer.failure();
    if (answer->status != 200) return scannerFailure(answer->body, answer->status, Failure::serviceUnavailable, true);
    auto progress = parseStatus(answer->body, live);
    // A parse failure and an unfinished job both go back as they are. The failure test must come
    // first, because `progress->` may be read only on success.
    if (!progress || !FlightCheck::isTerminal(progress->runStatus)) return progress;
    // The sealed report is not collected yet: a finished job cannot be verified.
    return Failure::reportCouldNotBeVerified;
}

// `done` is posted after the removal has run, also when no record matched the handle.
void FlightCheckClient::forget(FlightCheck::Session session, std::function<void()> done) {
    enqueue([this, session = std::move(session), done = std::move(done)] {
        runForget(session);
        post([done] {
            if (done) done();
        });
    });
}

void FlightCheckClient::runForget(const FlightCheck::Session& session) {
    const auto found = sessions_.find(session.localID);
    if (found == sessions_.end()) return;
    // The record is moved out before the erase because erasing destroys the map's entry, and
    // `deleteRemote` still needs the job's data.
    const FlightCheck::LiveSession live = std::move(found->second);
    sessions_.erase(found);
    // The local record goes in either case, but the remote deletion is requested only if the
    // handle names the same job.
    if (live.jobID == session.jobID) deleteRemote(live);
}

}  // namespace gw
