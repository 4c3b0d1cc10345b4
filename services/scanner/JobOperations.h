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
// never admitted a job carries a receipt saying so, which the site settles the reservation by;
// that grant is then spent and never admits a job.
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
    services::HttpAnswer refusedWithReceipt(int status, std::string_view code, std::string_view message,
                                            const FlightCheck::GrantClaims& claims);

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
bool isTerminalRunStatus(std::string_view runStatus);

}  // namespace gw::scanner
