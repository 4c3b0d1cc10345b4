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

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "stores/SecureNetwork.h"
#include "stores/ServerEndpoint.h"
#include "tests/support/LoopbackHTTPSServer.h"

namespace gw::test {

class SitePeer {
public:
    static constexpr const char* cloudCheckRoute = "cloudcheck";
    static constexpr const char* cloudCheckPath = "/api/v1/cloudcheck";
    static constexpr const char* reportRoute = "report";
    static constexpr const char* reportPath = "/api/v1/report";

    // One request to one of the routes, as the site read it.
    struct Request {
        std::string route;              // the route's name
        RecordedRequest http;           // method, target, headers and body as received
        std::optional<QJsonObject> json;  // the body, when it is a JSON object
    };
    using Handler = std::function<Reply(const Request&)>;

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

    // Replaces the answer of a route (nullptr restores the site's own). Requests are still kept.
    void replaceAnswer(const std::string& route, Handler handler);

    // Every request to a route, in arrival order (all routes, or one).
    std::vector<Request> requests() const;
    std::vector<Request> requests(std::string_view route) const;
    // Every request the server received, unknown paths included.
    std::size_t requestCount() const { return server_.requestCount(); }

    // The site's error body: {"error": code, "message": message}.
    static Reply errorReply(int status, const std::string& code, const std::string& message);

private:
    void route(const std::string& method, const std::string& path, const std::string& name, Handler handler);

    LoopbackHTTPSServer server_;
    mutable std::mutex mutex_;
    std::vector<Request> requests_;
    std::map<std::string, Handler> replacements_;
    std::map<std::string, Registration> registrations_;
};

}  // namespace gw::test
