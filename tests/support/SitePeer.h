// A stand-in for the application's server (the site) on the loopback HTTPS server, for tests of
// the online clients. It is written apart from the clients: its JSON is Qt's, not the clients'
// library, so a mistake in reading or writing a body cannot cancel out on both sides.
//
// Each endpoint is one route (method, path, name, handler) registered in the constructor; every
// request to a route is kept as a Request with its body read as JSON. Tests can replace a
// route's answer to send malformed or failing answers.
//
//   SitePeer site;
//   site.registerDomain("example.co.za", {.ageDays = 12});
//   CloudCheck client(site.endpoint(), site.clientSession());
//   ... site.requests(SitePeer::cloudCheckRoute) ...
#pragma once

#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "stores/SecureNetwork.h"
#include "stores/ServerEndpoint.h"
#include "tests/support/LoopbackHTTPSServer.h"
#include "tests/support/PeerRoutes.h"

namespace gw::test {

class SitePeer {
public:
    static constexpr const char* cloudCheckRoute = "cloudcheck";
    static constexpr const char* cloudCheckPath = "/api/v1/cloudcheck";
    static constexpr const char* reportRoute = "report";
    static constexpr const char* reportPath = "/api/v1/report";
    static constexpr const char* flightCheckAvailabilityRoute = "deep-inspection-availability";
    static constexpr const char* flightCheckAvailabilityPath = "/api/v1/deep-inspection/availability";
    static constexpr const char* reconcileRoute = "deep-inspection-reconcile";
    static constexpr const char* reconcilePath = "/api/v1/deep-inspection/reconcile";
    static constexpr const char* grantRoute = "deep-inspection-grant";
    static constexpr const char* grantPath = "/api/v1/deep-inspection/grant";

    using Request = PeerRequest;
    using Handler = PeerRoutes::Handler;

    // What the site knows of a registered domain. Unknown domains have no age on record.
    struct Registration {
        std::optional<int> ageDays;
        bool knownBad = false;
        bool allowanceExhausted = false;
    };

    SitePeer();
    ~SitePeer();
    SitePeer(const SitePeer&) = delete;
    SitePeer& operator=(const SitePeer&) = delete;

    LoopbackHTTPSServer& server() { return server_; }
    std::string baseURL() const { return server_.baseURL(); }
    const std::string& caPEM() const { return server_.caPEM(); }
    // The site as a client's endpoint (the development form: a loopback origin on any port).
    ServerEndpoint endpoint() const;
    // A session that trusts the site's CA, with the given times and redirect rule.
    std::shared_ptr<NetworkSession> clientSession(
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(15),
        std::chrono::milliseconds resourceTimeout = std::chrono::seconds(40),
        const RedirectDelegate& delegate = SecureNetwork::redirectDelegate()) const;

    // Cloud Check.
    void registerDomain(const std::string& domain, Registration registration);
    // The site's own answer to a Cloud Check request (what the route answers unless replaced).
    Reply cloudCheckAnswer(const Request& request) const;

    // Problem reports: the site's own answer ({"ok": true} for a well-formed report, 422 for an
    // address it refuses, 400 for a malformed body).
    Reply reportAnswer(const Request& request) const;
    // What the site offers Flight Check clients (the availability answer is made from it).
    struct FlightCheckOffer {
        std::string reason = "available";
        bool grantsEnabled = true;
        std::string scannerOrigin;
        std::string region = "eu-central";
        std::string manifestVersion;
        std::string manifestDigest;
        std::string profileVersion;
        std::string profileDigest;
        std::string reportSigningKeyID;
        std::int64_t visitsMonthRemaining = 20;
        std::int64_t visitsDayRemaining = 3;
        std::int64_t attemptsMonthRemaining = 40;
        std::int64_t attemptsDayRemaining = 6;
        std::string monthResetsAt = "2027-01-01T00:00:00Z";
        std::string dayResetsAt = "2026-12-15T00:00:00Z";
    };
    void setFlightCheckOffer(FlightCheckOffer offer);
    FlightCheckOffer flightCheckOffer() const;
    // The site's availability object for the current offer (what the route answers with 200 unless
    // replaced); tests bend it to make malformed answers.
    QJsonObject availabilityObject() const;
    Reply flightCheckAvailabilityAnswer(const Request& request) const;

    // What a reconciliation receipt settles. The site knows only the receipts registered here.
    struct Reconciliation {
        std::string reservationID;  // lower-case UUID v4
        std::string disposition = "not_admitted";
    };
    void registerReceipt(const std::string& receipt, Reconciliation reconciliation);
    // 200 with ok, reservation_id, disposition and replayed (true from the second time a receipt
    // is sent); 404 with the site error body for an unknown receipt.
    Reply reconcileAnswer(const Request& request);

    // Grants. The site signs with an Ed25519 key of its own; a grant is written member by member so
    // that its key order is the site's to choose (Qt's objects sort their keys).
    struct GrantDraft {
        // Member name and its JSON value text, in the order written.
        std::vector<std::pair<std::string, std::string>> header;
        std::vector<std::pair<std::string, std::string>> claims;
    };
    static constexpr const char* grantKeyID = "site-grant-2026-12";
    const std::string& grantPublicKey() const { return grantPublicKey_; }  // 32 raw bytes
    // The issuing time of grants, in seconds since 1970 (the system clock unless set).
    void setClock(std::function<std::int64_t()> now);
    std::int64_t now() const;
    // The grant the site issues for a request (its nine members), issued at `issuedAt`, valid for
    // `lifetime` seconds, for the given scanner audience.
    GrantDraft grantDraft(const QJsonObject& request, std::int64_t issuedAt, std::int64_t lifetime = 120) const;
    // "<header>.<claims>.<signature>": base64url of the two texts and of the signature over them.
    std::string signGrant(const GrantDraft& draft) const;
    // The same claims signed over the decoded texts joined by "." (a grant that must not verify).
    std::string signGrantOverDecodedTexts(const GrantDraft& draft) const;
    static std::string objectText(const std::vector<std::pair<std::string, std::string>>& members);
    static std::string quoted(const std::string& text);
    // A date text of the site ("2026-12-14T15:20:00Z").
    static std::string dateText(std::int64_t secondsSince1970);
    // The site's own answer to a grant request: 200 with the grant response object.
    Reply grantAnswer(const Request& request) const;

    // A JSON body of the site (compact, Qt's writer).
    static Reply jsonReply(int status, const QJsonObject& object);

    // Replaces the answer of a route (nullptr restores the site's own). Requests are still kept.
    void replaceAnswer(const std::string& route, Handler handler) { routes_.replaceAnswer(route, std::move(handler)); }

    // Every request to a route, in arrival order (all routes, or one).
    std::vector<Request> requests() const { return routes_.requests(); }
    std::vector<Request> requests(std::string_view route) const { return routes_.requests(route); }
    // Every request the server received, unknown paths included.
    std::size_t requestCount() const { return server_.requestCount(); }

    // The site's error body: {"error": code, "message": message}.
    static Reply errorReply(int status, const std::string& code, const std::string& message);

private:
    LoopbackHTTPSServer server_;
    PeerRoutes routes_{server_};
    mutable std::mutex mutex_;
    std::map<std::string, Registration> registrations_;
    FlightCheckOffer offer_;
    struct GrantKey;
    std::shared_ptr<GrantKey> grantKey_;
    std::string grantPublicKey_;
    std::function<std::int64_t()> clock_;
    std::map<std::string, Reconciliation> receipts_;
    std::set<std::string> settledReceipts_;
};

}  // namespace gw::test
