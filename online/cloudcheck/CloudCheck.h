// Cloud Check: the domain-only online check. The link is reduced on this computer to its public
// registrable domain (ICANN rules of the suffix list in force); only that domain is sent to the
// application's server, and the strict answer becomes a registration age and one to three notes
// for the user. When the link cannot be reduced, nothing is sent at all.
//
// The client is made once and kept for the life of the process. Checks may run on any thread and
// at the same time; stop() is final and ends a check that waits for the server at once. Nothing
// here writes a log line.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/PublicSuffixList.h"
#include "stores/ServerEndpoint.h"

class QThreadPool;

namespace gw {

class NetworkSession;

class CloudCheck {
public:
    // A successful check.
    struct Result {
        std::string registrableDomain;         // canonical form
        std::optional<int> domainAgeDays;      // whole days since registration; absent when not on record
        std::vector<std::string> notes;        // one to three user texts, shown in order

        bool operator==(const Result&) const = default;
    };

    // Why a check did not answer.
    struct CheckError {
        enum class Kind {
            refused,             // refused before anything was sent; `message` is for the user
            unavailable,         // the service could not be used for this check
            unexpectedResponse,  // the server's answer broke a rule of the answer
            localOnly,           // no public registrable domain, so nothing was sent
        };
        Kind kind = Kind::unavailable;
        std::string message;  // `refused` only

        static CheckError refused(std::string message) { return {Kind::refused, std::move(message)}; }
        static CheckError unavailable() { return {Kind::unavailable, {}}; }
        static CheckError unexpectedResponse() { return {Kind::unexpectedResponse, {}}; }
        static CheckError localOnly() { return {Kind::localOnly, {}}; }

        bool operator==(const CheckError&) const = default;
    };

    // What a completion receives: the result, or the failure.
    struct Answer {
        std::optional<Result> result;
        CheckError error;  // meaningful only without a result

        static Answer success(Result result) { return {std::move(result), {}}; }
        static Answer failure(CheckError error) { return {std::nullopt, std::move(error)}; }
        bool succeeded() const { return result.has_value(); }
    };

    static constexpr std::string_view path = "api/v1/cloudcheck";
    // The answer is never held beyond this many bytes.
    static constexpr std::size_t answerLimit = 1048576;
    // The request's own idle time-out, and the client's own session's (idle, whole fetch).
    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr double sessionRequestTimeoutSeconds = 15;
    static constexpr double sessionResourceTimeoutSeconds = 40;

    // endpoint: the application's server, or none (every reducible link is then `unavailable`).
    // session: absent for the client's own (https only, same-origin redirects only, no cookies).
    explicit CloudCheck(std::optional<ServerEndpoint> endpoint, std::shared_ptr<NetworkSession> session = nullptr);
    // Stops, then waits for the checks still running (they end at once).
    ~CloudCheck();
    CloudCheck(const CloudCheck&) = delete;
    CloudCheck& operator=(const CloudCheck&) = delete;

    // Whether a server is configured, so that a check can be answered by it.
    bool hasServer() const { return endpoint_.has_value(); }

    // Final, from any thread: every later check is `unavailable` before any work, and a check
    // waiting for the server ends `unavailable` at once, whatever the server answers. A second
    // call does nothing.
    void stop();
    bool isStopped() const { return stopped_.load(); }

    // One check, blocking the calling thread (never the main thread) until it has an answer.
    Answer check(std::string_view linkText, const PublicSuffixList& psl);
    // The same check on the client's own worker threads; `completion` runs once, on a worker.
    void checkInBackground(std::string linkText, PublicSuffixList psl, std::function<void(Answer)> completion);

    // The local step: the public registrable domain a check of this text would send, or nothing.
    static std::optional<std::string> domainToSend(std::string_view linkText, const PublicSuffixList& psl);

    // The reading of a 200 answer to a check that sent `sentDomain` under `psl`: the result, or
    // `unexpectedResponse` (never another failure, never an exception).
    static Answer parseResult(std::string_view body, std::string_view sentDomain, const PublicSuffixList& psl);

private:
    struct Posted {
        long status = 0;
        std::string body;
    };
    std::optional<Posted> post(const std::string& url, const std::string& body);

    std::atomic<bool> stopped_{false};
    std::optional<ServerEndpoint> endpoint_;
    std::shared_ptr<NetworkSession> session_;
    std::unique_ptr<QThreadPool> workers_;
};

}  // namespace gw
