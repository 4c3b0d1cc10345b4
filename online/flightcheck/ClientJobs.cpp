// The Flight Check client's operations on an admitted job: status polls, cancellation, the
// retrieval of a finished job's sealed report, its acknowledgement and deletion, and forgetting.
#include "online/flightcheck/Client.h"

#include <nlohmann/json.hpp>

#include "online/flightcheck/Admission.h"
#include "protocol/FlightCheckArtifactEnvelope.h"
#include "online/flightcheck/ErrorBodies.h"
#include "protocol/FlightCheckReportEnvelope.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/FlightCheckStrictJSON.h"
#include "protocol/FlightCheckWireForms.h"

namespace gw {

namespace {

using nlohmann::json;
using FlightCheck::Failure;
using FlightCheck::Outcome;
using FlightCheck::Progress;
using FlightCheck::RunStatus;

// Returns a pointer into object rather than a copy, so it holds only while object lives unchanged.
// An absent key and a value of another type both give null, which readStatus treats alike.
const std::string* text(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &found->get_ref<const std::string&>();
}

// Accepts a status body only when every member agrees with what the live session already holds.
// The size and strict-JSON tests come before the parse, so the lenient parser sees only text that
// has passed them. Each mismatch gives the same failure, and Progress is filled only after the
// last check.
Outcome<Progress> readStatus(std::string_view body, const FlightCheck::LiveSession& expected, std::size_t limit) {
    if (body.size() > limit || !FlightCheckStrictJSON::isValid(body)) {
        return Failure::responseNotUnderstood;
    }
    const json object = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/false);
    // Exactly eight members here, together with the loop that finds eight different names, leaves
    // no room for an unknown one. A ninth member fails the count, and a renamed one fails the
    // loop.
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
    // The clocks must equal those kept in the live session. A later answer therefore cannot move
    // the expiries that runPoll measures its grace periods from.
    if (!lifecycle || !(*lifecycle == expected.lifecycle)) return Failure::responseNotUnderstood;
    if (!object.at("cancel_requested").is_boolean()) return Failure::responseNotUnderstood;
    Progress progress;
    progress.runStatus = *runStatus;
    progress.contactState = *contactState;
    progress.acceptedAt = lifecycle->accepted;
    return progress;
}

// {"contract":"deep_inspection.v1"}, the body of the job requests that carry one.
std::string contractBody() { return json{{"contract", FlightCheckClient::contract}}.dump(); }

}  // namespace

// Turns an exception from the parsing, such as a failed allocation, into the same failure as a
// malformed body. Callers then have one Outcome to look at and nothing to catch.
Outcome<Progress> FlightCheckClient::parseStatus(std::string_view body, const FlightCheck::LiveSession& expected) {
    try {
        return readStatus(body, expected, statusBodyLimit);
    } catch (...) {
        return Failure::responseNotUnderstood;
    }
}

// Signs and sends one request for a job; the polls, cancellations, downloads and acknowledgements
// here all go through it. The method, path and body that are signed must be the ones sent, so both
// steps take them from the same arguments. The path is signed without the origin, and live must
// hold a proof key.
Outcome<FlightCheckExchange::Answer> FlightCheckClient::jobRequest(const FlightCheck::LiveSession& live,
                                                                   std::string_view method, const std::string& path,
                                                                   const std::optional<std::string>& body,
                                                                   std::size_t limit) {
    // An absent body is signed as empty text, while request still receives the nullopt itself. The
    // view points into body, which outlives the proof.
    const std::string_view signedBody = body ? std::string_view(*body) : std::string_view();
    const FlightCheck::ProofRequest proofRequest{live.grant.claims.jti, live.grant.claims.audience, method, path,
                                                 signedBody};
    // The clock is read and random bytes are drawn for each call, so a proof belongs to one
    // request and is not kept for the next.
    const auto proof = FlightCheck::makeProof(proofRequest, clock_(), FlightCheck::randomBytes, *live.grant.proofKey);
    if (!proof) return proof.failure();
    FlightCheckExchange::Headers headers;
    for (const auto& header : FlightCheck::proofHeaders(proof.value())) headers.push_back(header);
    return request(method, configuration_.scannerOrigin + path, body, headers, *scannerSession_, limit);
}

// Queues runPoll and posts its outcome to the completion as a separate step. Session and
// completion are captured by value because the caller's copies may be gone by the time the task
// runs.
void FlightCheckClient::poll(FlightCheck::Session session, Completion<Progress> completion) {
    enqueue([this, session = std::move(session), completion = std::move(completion)] {
        Outcome<Progress> outcome = runPoll(session);
        // This lambda is mutable so that the outcome can be moved into the completion. The
        // completion itself is copied, since the enclosing lambda is not mutable and holds it as
        // const.
        post([completion, outcome = std::move(outcome)]() mutable {
            if (completion) completion(std::move(outcome));
        });
    });
}

// Takes one look at the job and returns either its present state or, once it has ended, the full
// result from finishJob. Local checks come before the network: gates, session, expiry, then
// policy. Two outcomes give the job up and erase its record: evidence past its grace and a queue
// wait past its grace.
Outcome<Progress> FlightCheckClient::runPoll(const FlightCheck::Session& session) {
    if (const auto refused = entryGates()) return *refused;
    const auto found = sessions_.find(session.localID);
    if (found == sessions_.end()) return Failure::responseNotUnderstood;
    // A copy, not a reference: the paths below erase the map entry and go on using live for the
    // remote deletion.
    const FlightCheck::LiveSession live = found->second;
    // The handle must name the same job and target as the record found under its local ID, or it
    // is refused without a request.
    if (live.jobID != session.jobID || live.targetDigest != session.targetDigest) return Failure::responseNotUnderstood;

    // Tested before the policy, so an expired job is cleaned up even where policy now forbids
    // inspection. A job exactly evidenceGrace past its expiry is still polled; only a later one is
    // dropped.
    if (clock_() - live.lifecycle.evidenceExpiry > evidenceGrace) {
        sessions_.erase(session.localID);
        deleteRemote(live);
        return Failure::reportCouldNotBeVerified;
    }
    // A refusal here leaves the record in place, so polling can resume if the policy allows it
    // again.
    if (!policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
    const auto answer = jobRequest(live, "GET", FlightCheck::scannerJobPath(live.jobID), std::nullopt, statusAnswerLimit);
    if (!answer) return answer.failure();
    if (answer->status != 200) return scannerFailure(answer->body, answer->status, Failure::serviceUnavailable, true);
    auto progress = parseStatus(answer->body, live);
    if (!progress) return progress;
    // A job the scanner never started is not waited on for the rest of its evidence lifetime.
    if (progress->runStatus == RunStatus::queued && clock_() - live.lifecycle.queueExpiry >= queueGrace) {
        sessions_.erase(session.localID);
        deleteRemote(live);
        return Failure::serviceUnavailable;
    }
    // An unfinished job keeps its record for the next poll. A terminal status is not returned as
    // it stands, because the caller is owed the report with it.
    if (!FlightCheck::isTerminal(progress->runStatus)) return progress;
    return finishJob(session.localID, live, progress.value());
}

// Follows the same path as poll: runCancel in the queued task, the completion in a posted one.
void FlightCheckClient::cancel(FlightCheck::Session session, Completion<Progress> completion) {
    enqueue([this, session = std::move(session), completion = std::move(completion)] {
        Outcome<Progress> outcome = runCancel(session);
        post([completion, outcome = std::move(outcome)]() mutable {
            if (completion) completion(std::move(outcome));
        });
    });
}

// Asks the scanner to stop the job, then reads the answer as a status body under the same checks
// as a poll. Sending the request does not erase the record, so a job that is still winding down
// can be polled to its end.
Outcome<Progress> FlightCheckClient::runCancel(const FlightCheck::Session& session) {
    if (const auto refused = entryGates()) return *refused;
    const auto found = sessions_.find(session.localID);
    if (found == sessions_.end() || found->second.jobID != session.jobID) return Failure::responseNotUnderstood;
    const FlightCheck::LiveSession live = found->second;
    if (!policyAllowsDeepInspection_()) return Failure::disabledByPolicy;
    const auto answer = jobRequest(live, "POST", FlightCheck::scannerJobPath(live.jobID, "cancel"), contractBody(),
                                   FlightCheckAdmission::maximumBodyBytes);
    if (!answer) return answer.failure();
    if (answer->status != 200 && answer->status != 202) {
        return scannerFailure(answer->body, answer->status, Failure::serviceUnavailable, true);
    }
    auto progress = parseStatus(answer->body, live);
    if (!progress) return progress;
    // The HTTP status and the run status must tell the same story. 202 goes with a job that is
    // still running, whose progress is returned; 200 goes with one that has ended, whose result is
    // fetched at once. A 200 with an unfinished job, or a 202 with a finished one, is refused.
    const bool finished = FlightCheck::isTerminal(progress->runStatus);
    if (answer->status == 202 && !finished) return progress;
    if (answer->status == 200 && finished) return finishJob(session.localID, live, progress.value());
    return Failure::responseNotUnderstood;
}

// Retrieves the result first and acknowledges last, because the acknowledgement is followed by
// deletion of the job. If retrieval or the comparison fails, the record stays and a later poll can
// try again.
Outcome<Progress> FlightCheckClient::finishJob(const QUuid& localID, const FlightCheck::LiveSession& live,
                                               const Progress& status) {
    auto result = retrieveResult(live);
    if (!result) return result.failure();
    // The sealed report must repeat the run and contact states that the status answer gave;
    // otherwise neither is passed on.
    if (result->report.runStatus != status.runStatus || result->report.contactState != status.contactState) {
        return Failure::reportCouldNotBeVerified;
    }
    Progress progress;
    progress.runStatus = status.runStatus;
    progress.contactState = status.contactState;
    progress.acceptedAt = status.acceptedAt;
    progress.report = result->report;
    progress.artifacts = result->artifacts;
    progress.artifactFailures = result->artifactFailures;
    progress.provenance = result->provenance;
    acknowledgeAndDelete(localID, live);
    return progress;
}

// Fetches and opens the sealed report, then its artifacts. A report that cannot be fetched or
// opened fails the whole call, whereas an artifact that fails only adds its ID to
// artifactFailures.
Outcome<FlightCheckClient::RetrievedResult> FlightCheckClient::retrieveResult(const FlightCheck::LiveSession& live) {
    const auto answer =
        jobRequest(live, "GET", FlightCheck::scannerJobPath(live.jobID, "result"), std::nullopt, resultAnswerLimit);
    if (!answer) return answer.failure();
    if (answer->status != 200) {
        return scannerFailure(answer->body, answer->status, Failure::reportCouldNotBeVerified, true);
    }
    auto opened = FlightCheck::openReport(answer->body, live, configuration_, clock_());
    if (!opened) return opened.failure();
    const FlightCheck::ReportBinding& binding = opened->binding;

    RetrievedResult result;
    // One at a time, within a budget of declared sizes; a skipped or failed screenshot is listed.
    std::int64_t declared = 0;
    for (const FlightCheck::ArtifactDescriptor& descriptor : opened->report.artifacts) {
        // The size is added before the test and never taken back, so a skipped or failed artifact
        // still uses up budget. With a budget of 100 and sizes 60, 50 and 10, the totals are 60,
        // 110 and 120: the first is fetched and the other two are listed as failures.
        declared += descriptor.bytes;
        if (declared <= artifactBudgetBytes) {
            auto artifact = retrieveArtifact(descriptor, live, binding);
            if (artifact) {
                result.artifacts.push_back(std::move(artifact).value());
                continue;
            }
        }
        result.artifactFailures.push_back(descriptor.id);
    }
    // Trust can only be lowered here: it survives if the report had it and no artifact is missing.
    result.report = opened->report.withClassificationTrusted(opened->report.classificationTrusted &&
                                                             result.artifactFailures.empty());
    // The values are matched by position, so their order must follow the members of Provenance.
    // Neighbouring versions and digests are easy to swap unnoticed.
    result.provenance = FlightCheck::Provenance{binding.acceptedAt,           binding.navigationCommittedAt,
                                                binding.contactObservedAt,    binding.reportedAt,
                                                binding.browserVersion,       binding.browserImageDigest,
                                                binding.rulesetVersion,       binding.rulesetDigest,
                                                binding.stageManifestVersion, binding.stageManifestDigest,
                                                binding.processorManifestVersion, binding.processorManifestDigest,
                                                binding.profileVersion,       binding.profileDigest};
    return result;
}

// Opens one artifact against its descriptor, the live session and the binding of the report that
// listed it, so it needs a report that has already been opened.
Outcome<FlightCheck::Artifact> FlightCheckClient::retrieveArtifact(const FlightCheck::ArtifactDescriptor& descriptor,
                                                                   const FlightCheck::LiveSession& live,
                                                                   const FlightCheck::ReportBinding& reportBinding) {
    const auto answer = jobRequest(live, "GET", FlightCheck::scannerArtifactPath(live.jobID, descriptor.id), std::nullopt,
                                   FlightCheck::artifactBodyLimit);
    if (!answer) return answer.failure();
    if (answer->status != 200) {
        return scannerFailure(answer->body, answer->status, Failure::reportCouldNotBeVerified, true);
    }
    return FlightCheck::openArtifact(answer->body, descriptor, live, reportBinding, configuration_, clock_());
}

// Ends a job whose result is in hand. Nothing is returned, so trouble in this clean-up does not
// cost the caller the report. Because the record is erased before live is used, live must not
// refer into sessions_.
void FlightCheckClient::acknowledgeAndDelete(const QUuid& localID, const FlightCheck::LiveSession& live) {
    // The record goes first: a poll and a cancel that both reach the result acknowledge once.
    if (sessions_.erase(localID) == 0) return;
    const std::string body = contractBody();
    const auto acknowledgement = jobRequest(live, "POST", FlightCheck::scannerJobPath(live.jobID, "acknowledge"), body,
                                            cleanupAnswerLimit);
    // Sent whatever became of the acknowledgement, so a failure there does not keep the job from
    // being deleted.
    const auto deletion = jobRequest(live, "DELETE", FlightCheck::scannerJobPath(live.jobID), body, cleanupAnswerLimit);
    // A request that got no answer, or one answered with 204, needs nothing more. Other answers
    // are searched for a reconciliation receipt, which is relayed without regard to the result.
    for (const auto* answer : {&acknowledgement, &deletion}) {
        if (!*answer || (*answer)->status == 204) continue;
        const auto error = FlightCheckErrorBodies::parseScannerError((*answer)->body);
        if (error && error->reconciliationReceipt) {
            (void)relayReconciliationReceipt(*error->reconciliationReceipt, std::nullopt, std::nullopt);
        }
    }
}

// Runs done even when no record was found, so a caller can wait on it in either case.
void FlightCheckClient::forget(FlightCheck::Session session, std::function<void()> done) {
    enqueue([this, session = std::move(session), done = std::move(done)] {
        runForget(session);
        post([done] {
            if (done) done();
        });
    });
}

// Drops the record without consulting the entry gates or the policy, so forgetting works when
// polling would be refused.
void FlightCheckClient::runForget(const FlightCheck::Session& session) {
    const auto found = sessions_.find(session.localID);
    if (found == sessions_.end()) return;
    // Moved out before the erase, which would otherwise destroy the data that deleteRemote needs.
    const FlightCheck::LiveSession live = std::move(found->second);
    sessions_.erase(found);
    // On a job ID mismatch the local record is already gone, but no remote deletion is requested
    // for a job the handle does not name.
    if (live.jobID == session.jobID) deleteRemote(live);
}

}  // namespace gw
