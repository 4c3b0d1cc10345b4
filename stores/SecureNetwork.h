// Hardened HTTPS sessions and the size-bounded fetch every online client uses.
//
// A session keeps nothing between requests (no cookies, credentials, cache or connection state
// shared across fetches), speaks https only with certificate and host verification always on,
// never reads a netrc file and never asks for compressed bodies. Redirects are never followed by
// the transport: the session's redirect delegate decides each hop. Calls are synchronous and
// meant for the callers' own worker threads; a CancellationToken or the session's
// invalidateAndCancel() stops a running fetch promptly from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "stores/Error.h"

namespace gw {

// The one error of the bounded fetch.
struct SecureNetworkError {
    static constexpr const char* domain = "Glintwatch.SecureNetworkError";
    static constexpr long long responseTooLargeCode = 0;
    static Error responseTooLarge() { return Error{domain, responseTooLargeCode}; }
};

// Transport failures, in the codes the online clients distinguish.
struct URLError {
    static constexpr const char* domain = "NSURLErrorDomain";
    static constexpr long long unknown = -1;
    static constexpr long long cancelled = -999;
    static constexpr long long badURL = -1000;
    static constexpr long long timedOut = -1001;
    static constexpr long long unsupportedURL = -1002;
    static constexpr long long cannotFindHost = -1003;
    static constexpr long long cannotConnectToHost = -1004;
    static constexpr long long networkConnectionLost = -1005;
    static constexpr long long httpTooManyRedirects = -1007;
    static constexpr long long notConnectedToInternet = -1009;
    static constexpr long long badServerResponse = -1011;
    static constexpr long long secureConnectionFailed = -1200;
    static constexpr long long serverCertificateUntrusted = -1202;
    static Error make(long long code) { return Error{domain, code}; }
};

// Decides whether a redirect is followed. Stateless; one shared instance of each kind.
class RedirectDelegate {
public:
    virtual ~RedirectDelegate() = default;
    // The URL to follow, or nothing: the redirect response itself is then the final answer.
    virtual std::optional<std::string> willRedirect(std::string_view responseURL,
                                                    std::string_view proposedURL) const = 0;
};

// Follows a redirect only when the target has the origin of the response that asked for it.
class SameOriginRedirectDelegate final : public RedirectDelegate {
public:
    std::optional<std::string> willRedirect(std::string_view responseURL,
                                            std::string_view proposedURL) const override;
};

// Never follows a redirect.
class NoRedirectDelegate final : public RedirectDelegate {
public:
    std::optional<std::string> willRedirect(std::string_view, std::string_view) const override {
        return std::nullopt;
    }
};

// Cancels the fetches it is handed to, from any thread. Copies share one state; cancelling is
// permanent.
class CancellationToken {
public:
    CancellationToken();
    void cancel() const;
    bool isCancelled() const;

    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::shared_ptr<State> state_;
};

struct HTTPRequest {
    HTTPRequest() = default;
    explicit HTTPRequest(std::string url, std::string method = "GET",
                         std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {},
                         std::optional<std::chrono::milliseconds> timeout = std::nullopt)
        : url(std::move(url)), method(std::move(method)), headers(std::move(headers)), body(std::move(body)),
          timeout(timeout) {}

    std::string url;  // absolute https URL
    std::string method = "GET";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;  // sent when not empty, or always for POST
    // The idle time-out of this request; the shorter of it and the session's applies.
    std::optional<std::chrono::milliseconds> timeout;
};

struct HTTPResponse {
    std::string url;  // the final URL (after the redirects that were followed)
    long statusCode = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // of the final response
    // The first header of that name, compared ignoring ASCII case.
    std::optional<std::string> header(std::string_view name) const;
};

struct FetchResult {
    std::optional<Error> error;  // set on failure; body and response are then not to be used
    std::string body;
    HTTPResponse response;
    bool ok() const { return !error.has_value(); }
};

class NetworkSession {
public:
    // requestTimeout: the longest wait for the connection or for more data (idle);
    // resourceTimeout: the longest a whole fetch may take, redirects included.
    // extraTrustedCAPEM: one more trusted CA certificate (PEM) besides the system's: a test's, or
    // the local deployment's CA a build was made against (a build setting, given to the online
    // services' sessions by SecureNetwork::session). Nothing else (no run-time setting, file or
    // environment variable) adds trust or turns verification off.
    NetworkSession(std::chrono::milliseconds requestTimeout, std::chrono::milliseconds resourceTimeout,
                   const RedirectDelegate& delegate, std::optional<std::string> extraTrustedCAPEM = std::nullopt);
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    // Cancels every running fetch of this session; later fetches fail at once as cancelled.
    void invalidateAndCancel();

    std::chrono::milliseconds requestTimeout() const { return requestTimeout_; }
    std::chrono::milliseconds resourceTimeout() const { return resourceTimeout_; }
    const RedirectDelegate& delegate() const { return delegate_; }

    struct State;
    const std::shared_ptr<State>& state() const { return state_; }

private:
    std::chrono::milliseconds requestTimeout_;
    std::chrono::milliseconds resourceTimeout_;
    const RedirectDelegate& delegate_;
    std::shared_ptr<State> state_;
};

class SecureNetwork {
public:
    static constexpr int maximumRedirects = 16;

    static const RedirectDelegate& redirectDelegate();    // the same-origin delegate
    static const RedirectDelegate& noRedirectDelegate();  // the no-redirect delegate

    // A new session (times in seconds, as the clients give them). The application passes no CA.
    static std::shared_ptr<NetworkSession> session(double requestTimeoutSeconds, double resourceTimeoutSeconds,
                                                   const RedirectDelegate& delegate);

    // Sends the request and reads the body, never holding more than `limit` bytes (limit >= 1):
    // a stated length above the limit fails before any body is read, and the byte after the
    // limit fails the transfer (exactly `limit` bytes pass). Fails with
    // SecureNetworkError::responseTooLarge() or a URLError; a redirect the delegate refuses is
    // not an error: its 3xx response is the result. Blocking; call it from a worker thread.
    static FetchResult data(const HTTPRequest& request, NetworkSession& session, std::size_t limit,
                            const CancellationToken& cancellation = CancellationToken());
};

}  // namespace gw
