/*
 * Answers the HTTP requests for the scanner's jobs: one entry admits a job, the other serves
 * status, cancellation, results, artifacts and erasure of an existing one. Both check the form of
 * the request first, then a proof signed with the client's key, and only then hand the work to
 * JobManager. For an admission that key comes from the signed grant; afterwards it is read from
 * the stored job. A DatabaseError raised anywhere below the two entries becomes a 503. Some
 * refusals and erasures also carry a signed receipt that settles the grant's reservation.
 */
#include "services/scanner/JobOperations.h"

#include <nlohmann/json.hpp>

#include "protocol/FlightCheckBase64URL.h"
#include "protocol/FlightCheckGrant.h"
#include "protocol/FlightCheckRequestProof.h"
#include "protocol/FlightCheckTargetDigest.h"
#include "protocol/FlightCheckWireForms.h"
#include "services/common/Digests.h"
#include "services/common/ReconciliationReceipt.h"
#include "services/scanner/ScannerRequests.h"
#include "services/scanner/ScannerText.h"

namespace gw::scanner {

using services::HttpAnswer;
using services::HttpRequest;

namespace {

// The ordered JSON type keeps fields in the order they are inserted, so these shared ones come
// first and each caller's own field follows them.
nlohmann::ordered_json lifecycle(const JobRecord& job) {
    return {{"contract", contractVersion},
            {"job_id", job.jobID},
            {"run_status", FlightCheck::rawValue(job.runStatus)},
            {"contact_state", job.contactState},
            {"accepted_at", job.acceptedAt},
            {"queue_expires_at", job.queueExpiresAt},
            {"evidence_expires_at", job.evidenceExpiresAt}};
}

// Both kinds of key must decode to exactly 32 bytes; the further check on the key itself applies
// only to the Ed25519 key that verifies proofs, not to the report encryption key.
bool isAcceptableKeyText(std::string_view text, bool ed25519) {
    const auto bytes = FlightCheckBase64URL::decode(text);
    return bytes && bytes->size() == 32 && (!ed25519 || FlightCheckCrypto::isAcceptableEd25519PublicKey(*bytes));
}

// Issued, valid from and valid until as a grant states them, within the clock allowance.
bool isCurrent(const FlightCheck::GrantClaims& claims, std::int64_t now) {
    const std::int64_t allowance = JobOperations::grantClockAllowanceSeconds;
    // A grant issued and valid from 1000 may expire at 1300 at the latest, since 1301 would exceed
    // the 300 second lifetime. It is then current from 1000 minus the allowance to 1300 plus the
    // allowance, both ends included. The lifetime itself gets no allowance.
    return claims.issuedAt >= 1 && claims.notBefore >= claims.issuedAt && claims.expiresAt > claims.issuedAt &&
           claims.expiresAt - claims.issuedAt <= 300 && claims.issuedAt <= now + allowance &&
           now >= claims.notBefore - allowance && now <= claims.expiresAt + allowance;
}

}  // namespace

std::string admissionBody(const JobRecord& job, bool replayed) {
    auto body = lifecycle(job);
    body["replayed"] = replayed;
    return body.dump();
}

// A running job that was asked to stop still has the run status running until its visit ends;
// cancel_requested is what tells the client that the request was taken.
std::string statusBody(const JobRecord& job) {
    auto body = lifecycle(job);
    body["cancel_requested"] = job.cancelRequested;
    return body.dump();
}

// The receipt key is dereferenced whenever a receipt is issued, so it must not be null.
JobOperations::JobOperations(const ScannerConfiguration& configuration, const ScannerPins& pins, JobManager& jobs,
                             JobStore& store, std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> receiptKey, std::string receiptKeyID, JobManager::Clock clock)
    : configuration_(configuration), pins_(pins), jobs_(jobs), store_(store), receiptKey_(std::move(receiptKey)),
      receiptKeyID_(std::move(receiptKeyID)), clock_(std::move(clock)) {}

// The receipt sits inside the error object and its field is left out when there is none. The
// answer to an erasure uses this same shape with status 200.
HttpAnswer JobOperations::error(int status, std::string_view code, std::string_view message,
                                const std::optional<std::string>& receipt) {
    nlohmann::ordered_json error = {{"code", code}, {"message", message}};
    if (receipt)
        error["reconciliation_receipt"] = *receipt;
    return HttpAnswer::json(status, nlohmann::ordered_json{{"contract", contractVersion}, {"error", error}}.dump());
}

// Ties a grant to this scanner's origin, pinned manifest and profile, and report key. Its times
// are left out on purpose: a repeated admission must still find its job after the grant has
// expired, so isCurrent is asked separately, for new admissions and receipts.
bool JobOperations::claimsFit(const FlightCheck::GrantClaims& claims) const {
    return claims.issuer == configuration_.issuer && claims.audience == configuration_.origin &&
           claims.scope == "deep_inspection:submit" && claims.contract == contractVersion &&
           isBase64URLOf(claims.jti, 32) && FlightCheckWireForms::isLowercaseUUIDv4(claims.reservationID) &&
           claims.processorManifestVersion == pins_.processorManifestVersion &&
           claims.processorManifestDigest == pins_.processorManifestDigest &&
           claims.profileVersion == pins_.profileVersion && claims.profileDigest == pins_.profileDigest &&
           claims.reportSigningKeyID == configuration_.reportKeyID &&
           claims.maxEvidenceTTLSeconds == FlightCheck::protocolRetentionSeconds &&
           isAcceptableKeyText(claims.proofPublicKey, true) && isAcceptableKeyText(claims.reportEncryptionPublicKey, false);
}

bool JobOperations::proofHolds(const HttpRequest& request, std::string_view jti, std::string_view proofPublicKey) {
    const auto nonce = request.header("X-Deep-Inspection-Proof-Nonce");
    const auto timestamp = request.header("X-Deep-Inspection-Proof-Timestamp");
    const auto signature = request.header("X-Deep-Inspection-Proof-Signature");
    if (!nonce || !timestamp || !signature)
        return false;
    const FlightCheck::ProofRequest signedRequest{jti, configuration_.origin, request.method, request.path, request.body};
    // The nonce is stored only after the proof has verified, so a request that fails verification
    // leaves nothing in the store. With a timestamp of 1000 and an allowance of, say, 60, the
    // nonce is kept until 1061, one second past the last moment the proof could pass.
    const auto proof =
        FlightCheck::verifyProof(signedRequest, {*nonce, *timestamp, *signature}, proofPublicKey, clock_(), proofAllowance);
    // A proof is taken once: its nonce is kept for as long as its time could still be accepted.
    return proof && store_.rememberNonce(proof->nonce, proof->timestamp + proofAllowance.count() + 1);
}

HttpAnswer JobOperations::refusedWithReceipt(int status, std::string_view code, std::string_view message,
                                             const FlightCheck::GrantClaims& claims) {
    // Only a current grant: one that is not may have admitted a job that is forgotten by now.
    if (!isCurrent(claims, epochOf(clock_())))
        return error(status, code, message);
    // The grant is spent here, so the receipt stays true: it will never admit a job.
    if (!store_.refuseGrant(claims.jti, claims.expiresAt + grantClockAllowanceSeconds + spentGrantMarginSeconds))
        return error(status, code, message);
    // Issued only after the store has recorded the refusal; the other way round, a receipt saying
    // not_admitted could exist for a grant that still admits a job. Every failure on the way gives
    // the same refusal without a receipt.
    const auto receipt = services::ReconciliationReceipt::issue(
        {configuration_.origin, claims.reservationID, "not_admitted", epochOf(clock_())}, *receiptKey_, receiptKeyID_);
    if (!receipt)
        return error(status, code, message);
    return error(status, code, message, *receipt);
}

// Only DatabaseError is turned into an answer here; other exceptions, such as the one
// JobManager::admit throws when it gets no random bytes, pass on to the caller.
HttpAnswer JobOperations::admit(const HttpRequest& request) {
    try {
        return admitWithStore(request);
    } catch (const services::DatabaseError&) {
        return error(503, "service_unavailable", "The scanner's store is not answering; nothing was admitted. Try again shortly.");
    }
}

HttpAnswer JobOperations::job(const HttpRequest& request) {
    try {
        return jobWithStore(request);
    } catch (const services::DatabaseError&) {
        // The code is the one an unfinished visit gets with 409. Erasure asks the store before it
        // touches anything in memory, so a throw there leaves the job and its visit as they were.
        return error(503, "result_pending", "The scanner's store is not answering; the job is kept. Try again shortly.");
    }
}

// The job is already gone when this runs, so a missing disposition or a receipt that cannot be
// issued still answers success, as a 204 without a body.
HttpAnswer JobOperations::erasedAnswer(const std::optional<Erased>& erased) {
    if (!erased || !erased->disposition)
        return {204, "application/json", "", {}};
    const auto receipt = services::ReconciliationReceipt::issue(
        {configuration_.origin, erased->reservationID, *erased->disposition, epochOf(clock_())}, *receiptKey_, receiptKeyID_);
    if (!receipt)
        return {204, "application/json", "", {}};
    return error(200, "job_erased", "The job is erased; the receipt settles its reservation.", *receipt);
}

HttpAnswer JobOperations::admitWithStore(const HttpRequest& request) {
    const auto body = parseAdmissionBody(request.body);
    if (!body)
        return error(400, "invalid_request", "The admission request is not of its form.");
    const auto claims = FlightCheckGrant::readSigned(body->grant, configuration_.grantPublicKeys);
    if (!claims || !claimsFit(*claims))
        return error(403, "invalid_grant", "The grant is not one this scanner takes.");
    // The proof key is taken from the claims, so the grant's signature must have been verified
    // before this point.
    const auto proofKey = FlightCheckBase64URL::decode(claims->proofPublicKey);
    if (!proofKey || !proofHolds(request, claims->jti, *proofKey))
        return error(401, "invalid_proof", "The request proof does not hold.");

    AdmissionRequest admission;
    admission.idempotencyKey = body->idempotencyKey;
    // Taken over the raw body, so a repeat counts as one only when it is byte for byte the same;
    // the same key with even a space added is a key conflict.
    admission.requestDigest = services::sha256Base64URL(request.body);
    admission.jti = claims->jti;
    admission.reservationID = claims->reservationID;
    admission.targetURL = body->targetURL;
    admission.targetDigest = body->targetDigest;
    admission.proofPublicKey = claims->proofPublicKey;
    admission.reportPublicKey = claims->reportEncryptionPublicKey;
    admission.reportKeyID = claims->reportSigningKeyID;
    // isCurrent accepts a grant for the allowance beyond its expiry, so its record as spent has to
    // outlast that moment; the margin is added on top.
    admission.grantExpiresEpoch = claims->expiresAt + grantClockAllowanceSeconds + spentGrantMarginSeconds;

    // A repeated admission answers its job whatever the time; a new one needs a current grant and
    // the digest of exactly this address.
    if (!store_.byIdempotencyKey(body->idempotencyKey)) {
        // This lookup only decides whether the checks apply. JobManager::admit looks the key up
        // again under its mutex, so an identical request admitted in between is still answered as
        // a replay.
        if (!isCurrent(*claims, epochOf(clock_())))
            return error(403, "invalid_grant", "The grant is not valid at this time.");
        const auto target = FlightCheck::targetDigest(body->targetURL);
        if (!target)
            return refusedWithReceipt(422, "invalid_target", "The address is not one a visit may take.", *claims);
        if (*target != body->targetDigest)
            return refusedWithReceipt(422, "target_digest_mismatch", "The target digest is not that of the address.", *claims);
    }
    const auto answer = jobs_.admit(admission);
    if (const auto* admitted = std::get_if<Admitted>(&answer)) {
        const JobRecord& job = admitted->job;
        // A replay may find its job already ended, which answers 200; a job still queued or
        // running answers 202.
        return HttpAnswer::json(FlightCheck::isTerminal(job.runStatus) ? 200 : 202, admissionBody(job, admitted->replayed));
    }
    switch (std::get<AdmissionRefusal>(answer)) {
    case AdmissionRefusal::capacityUnavailable:
        // When a receipt goes out the grant is spent, so a later attempt needs a new one.
        return refusedWithReceipt(503, "capacity_unavailable", "Every visit is taken; try again later.", *claims);
    case AdmissionRefusal::keyConflict:
        // No receipt is tried here, and this answer does not spend the grant.
        return error(409, "idempotency_conflict", "The idempotency key was used for another request.");
    case AdmissionRefusal::grantReused:
        break;
    }
    return refusedWithReceipt(409, "grant_used", "The grant was used before.", *claims);
}

HttpAnswer JobOperations::jobWithStore(const HttpRequest& request) {
    const auto route = parseJobRoute(request.method, request.path);
    if (!route)
        return error(404, "not_found", "There is no such operation.");
    const bool withBody = route->operation == JobOperation::cancel || route->operation == JobOperation::acknowledge ||
                          route->operation == JobOperation::remove;
    // Cancel, acknowledge and remove must carry the contract body; the other operations must carry
    // none at all.
    if (withBody ? !isContractBody(request.body) : !request.body.empty())
        return error(400, "invalid_request", "The request body is not of its form.");
    const auto job = jobs_.job(route->jobID);
    const auto proofKey = job ? FlightCheckBase64URL::decode(job->proofPublicKey) : std::nullopt;
    // A stored key that does not decode is answered like a missing job, since no proof could be
    // checked against it.
    if (!job || !proofKey)
        return error(404, "not_found", "There is no such job.");
    if (!proofHolds(request, job->jti, *proofKey))
        return error(401, "invalid_proof", "The request proof does not hold.");

    // Judged from the job as read above; a visit that ends just after is still reported as
    // pending, and the client asks again.
    const bool finished = FlightCheck::isTerminal(job->runStatus);
    switch (route->operation) {
    case JobOperation::status:
        return HttpAnswer::json(200, statusBody(*job));
    case JobOperation::cancel: {
        const auto now = jobs_.cancel(job->jobID);
        if (!now)
            return error(404, "not_found", "There is no such job.");
        // A queued job normally ends at once and answers 200, while a running one answers 202
        // because its visit has yet to stop.
        return HttpAnswer::json(FlightCheck::isTerminal(now->runStatus) ? 200 : 202, statusBody(*now));
    }
    case JobOperation::result:
        if (!finished)
            return error(409, "result_pending", "The visit has not ended yet.");
        // JobManager::finish leaves the envelope empty when neither the visit's result nor the
        // substitute report could be sealed.
        if (!job->resultEnvelope || job->resultEnvelope->empty())
            return error(500, "internal_error", "The report could not be sealed.");
        return HttpAnswer::json(200, *job->resultEnvelope);
    case JobOperation::artifact: {
        if (!finished)
            return error(409, "result_pending", "The visit has not ended yet.");
        const auto envelope = jobs_.artifact(job->jobID, route->artifactID);
        if (!envelope)
            return error(404, "artifact_not_found", "The job has no such artifact.");
        return HttpAnswer::json(200, *envelope);
    }
    case JobOperation::acknowledge:
        if (!finished)
            return error(409, "result_pending", "The visit has not ended yet.");
        return erasedAnswer(jobs_.erase(job->jobID));
    case JobOperation::remove:
        // Unlike acknowledge, this does not wait for the visit to end: erasing a running job also
        // raises its cancel flag.
        return erasedAnswer(jobs_.erase(job->jobID));
    }
    return error(404, "not_found", "There is no such operation.");
}

}  // namespace gw::scanner
