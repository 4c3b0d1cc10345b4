// HTTP/1.1 serving for the services, on cpp-httplib over OpenSSL 3: TLS from a certificate file and
// a 0600 key file, or plain HTTP behind a reverse proxy the configuration names. Connections are
// served by a fixed number of worker threads; accepted connections wait in a bounded queue, and
// while it is full the service stops accepting (the kernel's backlog holds the rest).
//
// Every route states its body limit. A body is bounded before a byte of it is read: a POST (or a
// DELETE on a route that takes one) without a Content-Length (chunked) is refused with 411, one
// above its route's limit with 413.
// Each request leaves one log line (method, route, status, time), never the caller or the body.
// GET /healthz answers {"ok": true} while the health function says so, 503 with {"ok": false}
// otherwise, with the members the service states beside "ok".
//
// stop() is graceful: the listener closes, requests in progress finish, then the workers end.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/common/KeyFile.h"

namespace gw::services {

struct HttpRequest {
    std::string_view method;
    std::string_view path;  // the route, without a query
    std::string_view body;
    // The client as this service sees it, or as the trusted reverse proxy names it when the
    // configuration says so.
    std::string caller;
    // The first value of a request header (names ignore case), or nothing.
    std::function<std::optional<std::string>(std::string_view)> header;
};

struct HttpAnswer {
    int status = 200;
    std::string contentType = "application/json";
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    static HttpAnswer json(int status, std::string body) { return {status, "application/json", std::move(body), {}}; }
};

// What /healthz says: "ok", and JSON member text stated beside it ("\"store\":{...}").
struct HttpHealth {
    bool ok = true;
    std::string members;
};

class HttpService {
public:
    struct TLS {
        std::filesystem::path certificate;  // PEM chain, leaf first
        std::filesystem::path privateKey;   // PEM, mode 0600, owned by the service's user
    };
    struct Settings {
        std::string host = "127.0.0.1";
        int port = 0;  // 0: any free port (tests)
        std::optional<TLS> tls;
        // Plain HTTP only: the header by which the reverse proxy names the client.
        std::optional<std::string> callerHeader;
        std::size_t workers = 16;
        std::size_t queueLimit = 4096;
        std::chrono::seconds readTimeout{5};
        std::chrono::seconds writeTimeout{5};
        std::chrono::seconds keepAliveTimeout{5};
        std::size_t keepAliveRequests = 10000;
    };
    using Handler = std::function<HttpAnswer(const HttpRequest&)>;

    explicit HttpService(Settings settings);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Routes, before start(). A path is matched exactly.
    void get(const std::string& path, Handler handler);
    void post(const std::string& path, std::size_t bodyLimit, Handler handler);
    // Every path that begins with `prefix` (which ends in "/") and goes on for 1 to `tailLimit`
    // more characters, for GET, POST and DELETE; POST and DELETE bodies are bounded by bodyLimit
    // as above. The handler judges the method and the rest of the path. Its log lines name the
    // prefix followed by "*", never the rest.
    void prefix(const std::string& prefix, std::size_t tailLimit, std::size_t bodyLimit, Handler handler);
    // The body of answers the service makes itself (404, 411, 413, 500...).
    void setErrorBody(std::function<HttpAnswer(int status)> errorBody);
    void setHealth(std::function<HttpHealth()> health);
    // Members /healthz states beside "ok", as JSON member text ("\"isolation\":\"bubblewrap\"").
    void setHealthDetails(std::string members);

    // Binds and starts serving on a thread of its own; answers the port. Throws
    // ConfigurationError when the TLS files are refused or the address cannot be bound.
    int start();
    // Graceful and idempotent; waits for the workers.
    void stop();
    // Blocks until the service has stopped.
    void wait();

    int port() const { return port_; }
    std::string baseURL() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    int port_ = 0;
};

}  // namespace gw::services
