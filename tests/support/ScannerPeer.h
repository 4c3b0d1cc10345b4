// A stand-in for the Flight Check scanner service on the loopback HTTPS server, for tests of the
// Flight Check client. It is written apart from the client: Qt's JSON, its own base64url and
// direct OpenSSL calls, so that a mistake in the client's encodings cannot cancel out here.
//
// It holds a report signing key (Ed25519) and answers every job route with its scanner error body
// until a test gives a route its own answer. Every request is kept.
//
//   ScannerPeer scanner;
//   scanner.replaceAnswer(ScannerPeer::jobsRoute, [&](auto&) { return scanner.errorReply(503, "capacity_unavailable"); });
//   ... scanner.requests(ScannerPeer::jobsRoute) ...
#pragma once

#include <QJsonObject>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/SecureNetwork.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/PeerEncoding.h"
#include "tests/support/PeerRoutes.h"
#include "tests/support/ReportSealer.h"

namespace gw::test {

class ScannerPeer {
public:
    // Route names; a job's own routes are registered per job ID (registerJob).
    static constexpr const char* jobsRoute = "jobs";
    static constexpr const char* statusRoute = "status";
    static constexpr const char* cancelRoute = "cancel";
    static constexpr const char* resultRoute = "result";
    static constexpr const char* artifactRoute = "artifact";
    static constexpr const char* acknowledgeRoute = "acknowledge";
    static constexpr const char* deleteRoute = "delete";

    using Request = PeerRequest;
    using Handler = PeerRoutes::Handler;

    ScannerPeer();
    ~ScannerPeer();
    ScannerPeer(const ScannerPeer&) = delete;
    ScannerPeer& operator=(const ScannerPeer&) = delete;

    LoopbackHTTPSServer& server() { return server_; }
    // "https://127.0.0.1:<port>", a bare origin.
    std::string origin() const { return server_.baseURL(); }
    const std::string& caPEM() const { return server_.caPEM(); }
    std::shared_ptr<NetworkSession> clientSession(
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(12),
        std::chrono::milliseconds resourceTimeout = std::chrono::seconds(150)) const;

    // The report signing key.
    const std::string& reportSigningKeyID() const { return reportKeyID_; }
    const std::string& reportPublicKey() const { return reportPublicKey_; }  // 32 raw bytes

    // Registers the routes of one job (status, cancel, result, artifacts/<artifactIDs>,
    // acknowledge, delete).
    void registerJob(const std::string& jobID, const std::vector<std::string>& artifactIDs = {});

    // Replaces the answer of a route (nullptr restores the scanner's own). Requests are still kept.
    void replaceAnswer(const std::string& route, Handler handler) { routes_.replaceAnswer(route, std::move(handler)); }

    std::vector<Request> requests() const { return routes_.requests(); }
    std::vector<Request> requests(std::string_view route) const { return routes_.requests(route); }

    // The scanner's error body: {"contract": "deep_inspection.v1", "error": {"code", "message"
    // [, "reconciliation_receipt"]}}.
    static Reply errorReply(int status, const std::string& code, const std::optional<std::string>& receipt = std::nullopt,
                            const std::string& message = "The request was not accepted.");
    // A reconciliation receipt as the scanner writes one: a header, a claims part naming the
    // reservation and its disposition, and an Ed25519 signature, each unpadded base64url.
    std::string makeReceipt(const std::string& reservationID, const std::string& disposition) const;

    // Whether a request carries a valid proof for its method, path and body, signed with the proof
    // key the grant names (the grant's claims are read, not trusted further).
    static bool hasValidProof(const RecordedRequest& request, const std::string& compactGrant);

    // The scanner's own answer to an admission: the proof is checked against the grant in the
    // body; a new job is queued (202), and a repeated idempotency key answers the same job with
    // "replayed" true. Each admitted job's routes are registered.
    Reply admissionAnswer(const Request& request);
    // The grant a job was admitted under, as the admission carried it.
    std::string grantOf(const std::string& jobID) const;
    // A job's status body as the scanner writes it: its admission's job ID and clocks with the
    // run and contact states given.
    std::string statusBody(const std::string& jobID, const std::string& runStatus,
                           const std::string& contactState = "not_committed", bool cancelRequested = false) const;
    // A whole job life: each status request answers the next state of `statuses` (the last one
    // stays), the result and artifact requests answer sealed texts once the job has finished
    // (409 "result_pending" before), and the acknowledgement and the deletion answer 204. The
    // payloads are sealed to the report key the job's grant names, under the scanner's key.
    struct JobLife {
        std::vector<std::pair<std::string, std::string>> statuses;  // run status, contact state
        std::string reportPayload;                                  // binding and report, as JSON text
        std::string reportNonce;
        struct Artifact {
            std::string id;
            std::string nonce;
            std::string payload;  // binding and data_base64, as JSON text
        };
        std::vector<Artifact> artifacts;
    };
    void playJob(const std::string& jobID, JobLife life);
    // The report encryption key a job's grant names (32 raw bytes).
    std::string reportEncryptionKeyOf(const std::string& jobID) const;

    // The job IDs admitted, in order.
    std::vector<std::string> admittedJobs() const;
    // The time of admissions, in seconds since 1970 (the system clock unless set).
    void setClock(std::function<std::int64_t()> now);

private:
    std::optional<Reply> jobAnswer(const Request& request);  // nothing for a job not played
    Reply ownAnswer(const Request& request);
    void route(const std::string& method, const std::string& path, const std::string& name);

    LoopbackHTTPSServer server_;
    PeerRoutes routes_{server_};
    struct Key;
    std::unique_ptr<Key> key_;
    std::string reportKeyID_ = "scanner-report-2026-12";
    std::string reportPublicKey_;
    mutable std::mutex mutex_;
    std::map<std::string, std::string> jobsByIdempotencyKey_;
    std::map<std::string, QJsonObject> admissions_;  // by job ID
    std::map<std::string, std::string> grants_;      // by job ID
    std::vector<std::string> admitted_;
    std::function<std::int64_t()> clock_;
    struct PlayedJob {
        JobLife life;
        std::size_t polls = 0;
    };
    std::map<std::string, PlayedJob> played_;  // by job ID
    std::unique_ptr<ReportSealer> sealer_;      // seals with the report signing key
};

}  // namespace gw::test
