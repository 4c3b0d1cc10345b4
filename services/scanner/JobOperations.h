// The scanner's operations on jobs, answered as the client reads them:
//   POST   /v1/jobs                          admission
//   GET    /v1/jobs/<job>                    status
//   POST   /v1/jobs/<job>/cancel             cancellation
//   GET    /v1/jobs/<job>/result             the sealed report
//   GET    /v1/jobs/<job>/artifacts/<id>     a sealed artifact
//   POST   /v1/jobs/<job>/acknowledge        acknowledgement, which erases the job
//   DELETE /v1/jobs/<job>                    deletion, which erases the job
//
// Every request carries a proof signed with the submission's proof key (the grant names its public
// half); a proof is taken once, within five minutes of its time. Admission takes a grant only when
// a configured site key signed it for this scanner, the pins it names are this scanner's, it is
// valid now and used for the first time, and the target digest is that of the exact address. The
// same idempotency key with the same body answers the job it admitted, marked as a replay.
//
// A refusal is the scanner error body and changes nothing. An admission refused for a grant that
// is current and never admitted a job carries a receipt saying so ("not_admitted"), which the
// site settles the reservation by; that grant is then spent and never admits a job, and it is
// remembered as such well beyond the time it could be presented. A grant that is not current, or
// not one this scanner takes, is refused without a receipt: whether it ever admitted a job may
// be forgotten by then.
//
// A job that ended without reaching its destination, or that was stopped after its navigation
// committed, hands its receipt ("accepted_never_contacted", "navigation_committed") to whoever
// acknowledges or deletes it: the answer is then 200 with the scanner error body carrying the
// receipt (code "job_erased") instead of 204.
//
// While the store does not answer, every operation answers 503 with the scanner error body:
// "result_pending" for a job's operations (the client tries again later), "service_unavailable"
// for an admission (which then carries no receipt).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "protocol/FlightCheckLiveSession.h"
#include "protocol/FlightCheckCrypto.h"
#include "services/common/HttpService.h"
#include "services/scanner/JobManager.h"
#include "services/scanner/ScannerConfiguration.h"
#include "services/scanner/ScannerPins.h"

namespace gw::scanner {

class JobOperations {
public:
    static constexpr std::chrono::seconds proofAllowance{300};
    static constexpr std::int64_t grantClockAllowanceSeconds = 30;
    // How long a spent grant is remembered past the last moment it could be taken: covers the
    // clocks of scanners sharing a store disagreeing, and a sweep at that very moment.
    static constexpr std::int64_t spentGrantMarginSeconds = 300;
    static constexpr std::size_t jobPathTailLimit = 128;

    // receiptKey signs the receipts of refused admissions under receiptKeyID.
    JobOperations(const ScannerConfiguration& configuration, const ScannerPins& pins, JobManager& jobs, JobStore& store,
                  std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> receiptKey, std::string receiptKeyID, JobManager::Clock clock);

    services::HttpAnswer admit(const services::HttpRequest& request);
    // Every route under "/v1/jobs/".
    services::HttpAnswer job(const services::HttpRequest& request);

    // The scanner error body.
    static services::HttpAnswer error(int status, std::string_view code, std::string_view message,
                                      const std::optional<std::string>& receipt = std::nullopt);

private:
    bool claimsFit(const FlightCheck::GrantClaims& claims) const;
    bool proofHolds(const services::HttpRequest& request, std::string_view jti, std::string_view proofPublicKey);
    services::HttpAnswer admitWithStore(const services::HttpRequest& request);
    services::HttpAnswer jobWithStore(const services::HttpRequest& request);
    services::HttpAnswer refusedWithReceipt(int status, std::string_view code, std::string_view message,
                                            const FlightCheck::GrantClaims& claims);
    // 204, or 200 with the receipt of what became of the erased job's reservation.
    services::HttpAnswer erasedAnswer(const std::optional<Erased>& erased);

    const ScannerConfiguration& configuration_;
    const ScannerPins& pins_;
    JobManager& jobs_;
    JobStore& store_;
    std::shared_ptr<const FlightCheckCrypto::Ed25519PrivateKey> receiptKey_;
    std::string receiptKeyID_;
    JobManager::Clock clock_;
};

// The eight-member answer of admission (ending in "replayed") and of status and cancellation
// (ending in "cancel_requested").
std::string admissionBody(const JobRecord& job, bool replayed);
std::string statusBody(const JobRecord& job);

}  // namespace gw::scanner
