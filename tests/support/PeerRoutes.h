// The routes of a test peer on the loopback HTTPS server. Every request to a route is kept with its
// body read as JSON (Qt's reader, not the client's); a test can replace a route's answer to send
// malformed or failing answers, and restore the peer's own.
//
//   PeerRoutes routes(server);
//   routes.add("POST", "/api/v1/report", "report", [](const PeerRequest& r) { return ...; });
//   routes.replaceAnswer("report", [](const PeerRequest&) { return Reply::json(500, "{}"); });
//   ... routes.requests("report") ...
#pragma once

#include <QJsonObject>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/LoopbackHTTPSServer.h"

namespace gw::test {

// One request to one of a peer's routes, as the peer read it.
struct PeerRequest {
    std::string route;                // the route's name
    RecordedRequest http;             // method, target, headers and body as received
    std::optional<QJsonObject> json;  // the body, when it is a JSON object
};

class PeerRoutes {
public:
    using Handler = std::function<Reply(const PeerRequest&)>;

    explicit PeerRoutes(LoopbackHTTPSServer& server) : server_(server) {}

    // Answers `method path` as the route `name`: with a test's replacement when it has one, else
    // with `own`.
    void add(const std::string& method, const std::string& path, const std::string& name, Handler own);
    // Replaces the answer of a route (nullptr restores the peer's own). Requests are still kept.
    void replaceAnswer(const std::string& name, Handler handler);

    // Every request to a route, in arrival order (all routes, or one).
    std::vector<PeerRequest> requests() const;
    std::vector<PeerRequest> requests(std::string_view name) const;

private:
    LoopbackHTTPSServer& server_;
    mutable std::mutex mutex_;
    std::vector<PeerRequest> requests_;
    std::map<std::string, Handler> replacements_;
};

// A body read as a JSON object; nothing for anything else.
std::optional<QJsonObject> peerJSONObject(const std::string& body);
// Compact JSON text, Qt's writer.
std::string peerCompactJSON(const QJsonObject& object);

}  // namespace gw::test
