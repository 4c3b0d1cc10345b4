// A real HTTPS server on 127.0.0.1 (ephemeral port) for tests of the online clients. Its
// certificate comes from a CA made at test time; clients trust it through caPEM(). It records every
// request it receives and answers from handlers registered per method and path (404 otherwise).
//
//   LoopbackHTTPSServer server;
//   server.handle("GET", "/threat-data/manifest.json", Reply::bytes(manifest));
//   server.handle("POST", "/api/v1/cloudcheck", [](const RecordedRequest& r) { return Reply::json(200, "{}"); });
//   NetworkSession session(15s, 60s, SecureNetwork::redirectDelegate(), server.caPEM());
//   ... server.baseURL() ... server.requests() ...
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/TestCertificateAuthority.h"

namespace gw::test {

struct RecordedRequest {
    std::string method;
    std::string rawPath;  // the request target exactly as sent, query included
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The first header of that name, ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct Reply {
    int status = 200;
    std::vector<std::pair<std::string, std::string>> headers;  // "Content-Type" included; may repeat
    std::string body;
    // Send the body in chunked framing (no Content-Length).
    bool chunked = false;
    // Announce this Content-Length instead of the body's size. Announcing more than is sent makes
    // the server close the connection after the body (and any stall).
    std::optional<std::size_t> statedLength;
    // After this many body bytes, hold the connection for stallFor (or until the server stops),
    // then continue. onStall runs (on the server's thread) when the stall begins.
    std::optional<std::size_t> stallAfter;
    std::chrono::milliseconds stallFor{0};
    std::function<void()> onStall;
    // Send the body one byte at a time, pausing this long before each byte (0: no dripping).
    std::chrono::milliseconds dripEvery{0};

    static Reply bytes(std::string body, std::string contentType = "application/octet-stream");
    static Reply json(int status, std::string body);
    static Reply redirect(int status, std::string location);
};

class LoopbackHTTPSServer {
public:
    using Handler = std::function<Reply(const RecordedRequest&)>;

    // Starts at once with a certificate for 127.0.0.1 and localhost from a new CA of its own.
    LoopbackHTTPSServer();
    // Starts with a certificate from the given CA (needed during the constructor only) for the
    // given names and addresses; the server always listens on 127.0.0.1.
    explicit LoopbackHTTPSServer(const TestCertificateAuthority& authority,
                                 const std::vector<std::string>& dnsNames = {"localhost"},
                                 const std::vector<std::string>& ipAddresses = {"127.0.0.1"});
    ~LoopbackHTTPSServer();
    LoopbackHTTPSServer(const LoopbackHTTPSServer&) = delete;
    LoopbackHTTPSServer& operator=(const LoopbackHTTPSServer&) = delete;

    // method: "GET" (also answers HEAD), "POST", "PUT", "PATCH", "DELETE", "OPTIONS";
    // path: without the query. A later registration for the same pair replaces the earlier one.
    void handle(const std::string& method, const std::string& path, Handler handler);
    void handle(const std::string& method, const std::string& path, Reply reply);

    int port() const;
    std::string baseURL() const;                     // "https://127.0.0.1:<port>"
    std::string url(std::string_view path) const;    // baseURL() + path (path starts with "/")
    const std::string& caPEM() const;                // the CA certificate for the client

    std::vector<RecordedRequest> requests() const;   // in arrival order
    std::size_t requestCount() const;
    void clearRequests();

    // Ends stalls, stops listening and waits for the server's threads. Idempotent.
    void stop();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace gw::test
