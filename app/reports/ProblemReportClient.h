// Delivers one problem report to the application's server: one compact JSON POST to
// "api/v1/report" over a hardened session. Every field is checked against the report's bounds
// again before anything is sent, whatever the form tested. The answer is "sent" or one message
// for the user.
//
// Sends run one at a time on the client's own thread. stop() is final and ends a send in flight.
// The address, the description and the diagnostics never reach the log; a transport failure is
// logged by its domain and code only.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "app/reports/ProblemReport.h"
#include "stores/SecureNetwork.h"
#include "stores/ServerEndpoint.h"

class QThreadPool;

namespace gw {

class ProblemReportClient {
public:
    // Nothing when the server accepted the report, otherwise the message for the user.
    using Answer = std::optional<std::string>;

    static constexpr std::string_view path = "api/v1/report";
    static constexpr double sessionRequestTimeoutSeconds = 8;
    static constexpr double sessionResourceTimeoutSeconds = 20;
    static constexpr std::chrono::seconds requestTimeout{60};
    static constexpr std::chrono::seconds sendTimeout{30};

    // endpoint: the application's server, or none (every send is then refused at once).
    // session: absent for the client's own, made on the first send (same-origin redirects only).
    explicit ProblemReportClient(std::optional<ServerEndpoint> endpoint,
                                 std::shared_ptr<NetworkSession> session = nullptr);
    // Stops, then waits for a send still running (it ends at once).
    ~ProblemReportClient();
    ProblemReportClient(const ProblemReportClient&) = delete;
    ProblemReportClient& operator=(const ProblemReportClient&) = delete;

    bool hasServer() const { return endpoint_.has_value(); }

    // One send, blocking the calling thread (never the main thread).
    Answer sendReport(const std::string& email, const std::string& description,
                      const ProblemReport::Diagnostics& diagnostics, const std::string& logTail);
    // The same on the client's own thread; `completion` runs once, on that thread.
    void sendInBackground(std::string email, std::string description, ProblemReport::Diagnostics diagnostics,
                          std::string logTail, std::function<void(Answer)> completion);

    // Final, from any thread: later sends are refused at once and a send in flight ends with the
    // same answer. A second call does nothing.
    void stop();
    bool isStopped() const { return stopped_.load(); }

    // The POST of an encoded body: JSON both ways, a 60-second time-out (a send lowers it).
    static HTTPRequest request(const std::string& url, const std::string& body);

    // The payload rules, in order; the first failure decides.
    static bool reportPayloadIsValid(std::string_view email, std::string_view description,
                                     const ProblemReport::Diagnostics& diagnostics, std::string_view logTail);
    // An acceptable reply address: 3 to 190 bytes of bounded text, exactly one "@" that is
    // neither first nor last, no white space.
    static bool validEmail(std::string_view email);
    // The compact JSON body of the four members; nothing when it cannot be encoded.
    static std::optional<std::string> encodedBody(const std::string& email, const std::string& description,
                                                  const ProblemReport::Diagnostics& diagnostics,
                                                  const std::string& logTail);
    // A 200 reply's body means "sent": a JSON object of at most 1 MiB whose "ok" is the literal true.
    static bool replyAccepted(std::string_view body);
    // The answer to a reply that arrived.
    static Answer answerForReply(long status, std::string_view body);

    // The user's messages.
    static std::string unavailableMessage();
    static std::string refusedMessage();
    static std::string encodingMessage();
    static std::string rateMessage();
    static std::string unreachableMessage();

private:
    std::shared_ptr<NetworkSession> session();

    std::atomic<bool> stopped_{false};
    std::optional<ServerEndpoint> endpoint_;
    std::mutex sessionMutex_;
    std::shared_ptr<NetworkSession> session_;
    std::unique_ptr<QThreadPool> worker_;
};

}  // namespace gw
