#include "stores/SecureNetwork.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <mutex>

#include <curl/curl.h>

#include "stores/ServerEndpoint.h"

namespace gw {

using Clock = std::chrono::steady_clock;

namespace {

// libcurl set up once, from any thread. In the application, this first call loads the library
// (app/startup/LazyLibrary.h), and one that cannot be loaded is answered as a failed set-up:
// SecureNetwork::data() then answers an error before anything else here runs.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// Wakes the fetches that wait on it. Fetches attach their multi handle while they run.
struct Canceller {
    std::mutex mutex;
    bool cancelled = false;
    std::vector<CURLM*> waiting;

    void cancel() {
        std::lock_guard lock(mutex);
        cancelled = true;
        for (CURLM* multi : waiting) curl_multi_wakeup(multi);
    }
    bool isCancelled() {
        std::lock_guard lock(mutex);
        return cancelled;
    }
    // False when already cancelled.
    bool attach(CURLM* multi) {
        std::lock_guard lock(mutex);
        if (cancelled) return false;
        waiting.push_back(multi);
        return true;
    }
    void detach(CURLM* multi) {
        std::lock_guard lock(mutex);
        waiting.erase(std::remove(waiting.begin(), waiting.end(), multi), waiting.end());
    }
};

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) return false;
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

bool isToken(std::string_view text) {
    if (text.empty()) return false;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
               std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
    });
}

bool isFieldValue(std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

Error mapCurlError(CURLcode code, long osErrno) {
    switch (code) {
    case CURLE_OPERATION_TIMEDOUT: return URLError::make(URLError::timedOut);
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return URLError::make(URLError::cannotFindHost);
    case CURLE_COULDNT_CONNECT:
        if (osErrno == ENETUNREACH || osErrno == ENETDOWN) return URLError::make(URLError::notConnectedToInternet);
        return URLError::make(URLError::cannotConnectToHost);
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE: return URLError::make(URLError::networkConnectionLost);
    case CURLE_PEER_FAILED_VERIFICATION: return URLError::make(URLError::serverCertificateUntrusted);
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED: return URLError::make(URLError::secureConnectionFailed);
    case CURLE_UNSUPPORTED_PROTOCOL: return URLError::make(URLError::unsupportedURL);
    case CURLE_URL_MALFORMAT: return URLError::make(URLError::badURL);
    case CURLE_TOO_MANY_REDIRECTS: return URLError::make(URLError::httpTooManyRedirects);
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_BAD_CONTENT_ENCODING: return URLError::make(URLError::badServerResponse);
    case CURLE_ABORTED_BY_CALLBACK: return URLError::make(URLError::cancelled);
    default: return URLError::make(URLError::unknown);
    }
}

// A Location value resolved against the URL of the response that carried it.
std::optional<std::string> resolvedReference(const std::string& base, const std::string& reference) {
    if (reference.empty() || !isFieldValue(reference)) return std::nullopt;
    CURLU* url = curl_url();
    if (url == nullptr) return std::nullopt;
    std::optional<std::string> resolved;
    if (curl_url_set(url, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, reference.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (curl_url_get(url, CURLUPART_URL, &text, 0) == CURLUE_OK && text != nullptr) resolved = std::string(text);
        curl_free(text);
    }
    curl_url_cleanup(url);
    return resolved;
}

// The state of one hop (one HTTP exchange) while libcurl runs it.
struct Hop {
    CURL* easy = nullptr;
    std::size_t limit = 0;
    const RedirectDelegate* delegate = nullptr;
    std::string url;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t headerBytes = 0;
    bool tooLarge = false;
    bool badHeaders = false;
    std::optional<std::string> follow;  // set when the delegate follows this hop's redirect
    Clock::time_point lastActivity;
    curl_off_t lastUploaded = 0;
};

constexpr std::size_t maximumHeaderBytes = 256 * 1024;

// Called once per header line, the status line and the blank line that ends a response's
// headers included. Returning anything but `count` aborts the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t items, void* user) {
    Hop& hop = *static_cast<Hop*>(user);
    const std::size_t count = size * items;
    hop.lastActivity = Clock::now();
    std::string_view line(data, count);
    if (line.starts_with("HTTP/")) {  // a new response (an interim 1xx may come before the final one)
        hop.headers.clear();
        hop.headerBytes = 0;
        return count;
    }
    hop.headerBytes += count;
    if (hop.headerBytes > maximumHeaderBytes) {
        hop.badHeaders = true;
        return 0;
    }
    if (!trimmed(line).empty()) {
        if ((line.front() == ' ' || line.front() == '\t') && !hop.headers.empty()) {  // folded line
            std::string& value = hop.headers.back().second;
            value.push_back(' ');
            value.append(trimmed(line));
            return count;
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            hop.headers.emplace_back(std::string(trimmed(line.substr(0, colon))), std::string(trimmed(line.substr(colon + 1))));
        }
        return count;
    }

    // End of one response's headers.
    long status = 0;
    curl_easy_getinfo(hop.easy, CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return count;
    if (isRedirectStatus(status)) {
        for (const auto& [name, value] : hop.headers) {
            if (!equalIgnoringCase(name, "Location")) continue;
            if (auto target = resolvedReference(hop.url, value)) {
                if (auto next = hop.delegate->willRedirect(hop.url, *target)) {
                    hop.follow = std::move(*next);
                    return 0;  // the redirect's own body is of no use
                }
            }
            break;
        }
    }
    for (const auto& [name, value] : hop.headers) {
        if (!equalIgnoringCase(name, "Content-Length")) continue;
        unsigned long long stated = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), stated);
        if (error == std::errc::result_out_of_range ||
            (error == std::errc() && end == value.data() + value.size() && stated > hop.limit)) {
            hop.tooLarge = true;
            return 0;
        }
        if (error == std::errc() && stated > 0) hop.body.reserve(static_cast<std::size_t>(stated));
    }
    return count;
}

std::size_t onBody(char* data, std::size_t size, std::size_t items, void* user) {
    Hop& hop = *static_cast<Hop*>(user);
    const std::size_t count = size * items;
    hop.lastActivity = Clock::now();
    if (count > hop.limit - hop.body.size()) {  // this piece would pass the limit
        hop.tooLarge = true;
        return 0;
    }
    hop.body.append(data, count);
    return count;
}

int onProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
    Hop& hop = *static_cast<Hop*>(user);
    if (uploaded != hop.lastUploaded) {
        hop.lastUploaded = uploaded;
        hop.lastActivity = Clock::now();
    }
    return 0;
}

struct CurlList {
    curl_slist* list = nullptr;
    ~CurlList() { curl_slist_free_all(list); }
    bool append(const std::string& line) {
        curl_slist* next = curl_slist_append(list, line.c_str());
        if (next == nullptr) return false;
        list = next;
        return true;
    }
};

}  // namespace

struct CancellationToken::State : Canceller {};
struct NetworkSession::State : Canceller {
    std::optional<std::string> extraTrustedCAPEM;
};

// --- delegates -----------------------------------------------------------------------------

std::optional<std::string> SameOriginRedirectDelegate::willRedirect(std::string_view responseURL,
                                                                    std::string_view proposedURL) const {
    if (responseURL.empty() || proposedURL.empty()) return std::nullopt;
    if (!ServerEndpoint::sameOrigin(responseURL, proposedURL)) return std::nullopt;
    return std::string(proposedURL);
}

const RedirectDelegate& SecureNetwork::redirectDelegate() {
    static const SameOriginRedirectDelegate delegate;
    return delegate;
}

const RedirectDelegate& SecureNetwork::noRedirectDelegate() {
    static const NoRedirectDelegate delegate;
    return delegate;
}

// --- cancellation and sessions -------------------------------------------------------------------

CancellationToken::CancellationToken() : state_(std::make_shared<State>()) {}
void CancellationToken::cancel() const { state_->cancel(); }
bool CancellationToken::isCancelled() const { return state_->isCancelled(); }

std::optional<std::string> HTTPResponse::header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (equalIgnoringCase(key, name)) return value;
    }
    return std::nullopt;
}

NetworkSession::NetworkSession(std::chrono::milliseconds requestTimeout, std::chrono::milliseconds resourceTimeout,
                               const RedirectDelegate& delegate, std::optional<std::string> extraTrustedCAPEM)
    : requestTimeout_(std::max(requestTimeout, std::chrono::milliseconds(1))),
      resourceTimeout_(std::max(resourceTimeout, std::chrono::milliseconds(1))),
      delegate_(delegate),
      state_(std::make_shared<State>()) {
    state_->extraTrustedCAPEM = std::move(extraTrustedCAPEM);
}

NetworkSession::~NetworkSession() { state_->cancel(); }

void NetworkSession::invalidateAndCancel() { state_->cancel(); }

std::shared_ptr<NetworkSession> SecureNetwork::session(double requestTimeoutSeconds, double resourceTimeoutSeconds,
                                                       const RedirectDelegate& delegate) {
    auto milliseconds = [](double seconds) {
        return std::chrono::milliseconds(static_cast<long long>(std::clamp(seconds, 0.001, 86400.0) * 1000.0));
    };
    // A build made against a local deployment trusts that deployment's CA too (a build setting).
    std::optional<std::string> extraCA;
    if (*build::onlineTrustedCA) extraCA = std::string(build::onlineTrustedCA);
    return std::make_shared<NetworkSession>(milliseconds(requestTimeoutSeconds), milliseconds(resourceTimeoutSeconds),
                                            delegate, std::move(extraCA));
}

// --- the bounded fetch -----------------------------------------------------------------------------

namespace {

struct Fetch {
    const HTTPRequest& request;
    NetworkSession& session;
    CancellationToken::State& token;
    std::size_t limit;
    std::chrono::milliseconds idle;
    Clock::time_point deadline;
};

bool cancelled(const Fetch& fetch) { return fetch.token.isCancelled() || fetch.session.state()->isCancelled(); }

// Sets every option of one hop. False when the request cannot be expressed safely.
bool configure(CURL* easy, Hop& hop, const std::string& method, const std::string& body,
               const std::vector<std::pair<std::string, std::string>>& headers, CurlList& headerList,
               const Fetch& fetch) {
    auto ok = [](CURLcode code) { return code == CURLE_OK; };
    bool good = true;
    good &= ok(curl_easy_setopt(easy, CURLOPT_URL, hop.url.c_str()));
    good &= ok(curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https"));
    good &= ok(curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
    good &= ok(curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)));
    good &= ok(curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYPEER, 1L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_PROXY_SSL_VERIFYHOST, 2L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2)));
    good &= ok(curl_easy_setopt(easy, CURLOPT_SSL_SESSIONID_CACHE, 0L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
    good &= ok(curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(fetch.idle.count())));
    if (const auto& ca = fetch.session.state()->extraTrustedCAPEM) {
        curl_blob blob{const_cast<char*>(ca->data()), ca->size(), CURL_BLOB_COPY};
        good &= ok(curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob));
    }
    good &= ok(curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &onHeader));
    good &= ok(curl_easy_setopt(easy, CURLOPT_HEADERDATA, &hop));
    good &= ok(curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &onBody));
    good &= ok(curl_easy_setopt(easy, CURLOPT_WRITEDATA, &hop));
    good &= ok(curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &onProgress));
    good &= ok(curl_easy_setopt(easy, CURLOPT_XFERINFODATA, &hop));
    good &= ok(curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L));
    // No cookie file or jar, no Accept-Encoding, no HSTS or Alt-Svc cache: none is set here.

    if (method == "GET") {
        good &= ok(curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L));
    } else if (method == "HEAD") {
        good &= ok(curl_easy_setopt(easy, CURLOPT_NOBODY, 1L));
    } else {
        if (method == "POST" || !body.empty()) {
            good &= ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())));
            good &= ok(curl_easy_setopt(easy, CURLOPT_POSTFIELDS, body.data()));
        }
        if (method != "POST") good &= ok(curl_easy_setopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str()));
    }

    for (const auto& [name, value] : headers) {
        if (!isToken(name) || !isFieldValue(value)) return false;
        // "Name;" sends a header with an empty value; "Name:" would remove it.
        good &= headerList.append(value.empty() ? name + ";" : name + ": " + value);
    }
    good &= headerList.append("Expect:");  // never wait for a 100 Continue
    good &= ok(curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headerList.list));
    return good;
}

}  // namespace

FetchResult SecureNetwork::data(const HTTPRequest& request, NetworkSession& session, std::size_t limit,
                                const CancellationToken& cancellation) {
    FetchResult result;
    auto fail = [&](Error error) {
        result.error = std::move(error);
        result.body.clear();
        result.response = HTTPResponse();
        return result;
    };
    if (limit < 1) limit = 1;  // a limit of 0 is a caller's mistake; nothing can pass it anyway
    if (request.url.size() < 8 || !equalIgnoringCase(std::string_view(request.url).substr(0, 8), "https://")) {
        return fail(URLError::make(URLError::unsupportedURL));
    }
    if (!isToken(request.method)) return fail(URLError::make(URLError::badURL));
    if (!curlReady()) return fail(URLError::make(URLError::unknown));

    const Clock::time_point start = Clock::now();
    std::chrono::milliseconds idle = session.requestTimeout();
    if (request.timeout) idle = std::min(idle, std::max(*request.timeout, std::chrono::milliseconds(1)));
    Fetch fetch{request, session, *cancellation.state(), limit, idle, start + session.resourceTimeout()};

    CURLM* multi = curl_multi_init();
    if (multi == nullptr) return fail(URLError::make(URLError::unknown));
    struct MultiGuard {
        CURLM* multi;
        Canceller* token = nullptr;
        Canceller* session = nullptr;
        ~MultiGuard() {
            if (token != nullptr) token->detach(multi);
            if (session != nullptr) session->detach(multi);
            curl_multi_cleanup(multi);
        }
    } multiGuard{multi};
    if (!fetch.token.attach(multi)) return fail(URLError::make(URLError::cancelled));
    multiGuard.token = &fetch.token;
    if (!session.state()->attach(multi)) return fail(URLError::make(URLError::cancelled));
    multiGuard.session = session.state().get();

    std::string url = request.url;
    std::string method = request.method;
    std::string body = request.body;
    std::vector<std::pair<std::string, std::string>> headers = request.headers;

    for (int redirects = 0;; ++redirects) {
        if (cancelled(fetch)) return fail(URLError::make(URLError::cancelled));
        CURL* easy = curl_easy_init();
        if (easy == nullptr) return fail(URLError::make(URLError::unknown));
        // The hop and the header list are declared before the guard so they outlive it: removing
        // the handle ends the transfer, and libcurl calls the progress callback (with the hop) and
        // may still read the header list while it does.
        Hop hop;
        hop.easy = easy;
        hop.limit = limit;
        hop.delegate = &session.delegate();
        hop.url = url;
        hop.lastActivity = Clock::now();
        CurlList headerList;
        struct EasyGuard {
            CURLM* multi;
            CURL* easy;
            bool added = false;
            ~EasyGuard() {
                if (added) curl_multi_remove_handle(multi, easy);
                curl_easy_cleanup(easy);
            }
        } easyGuard{multi, easy};
        if (!configure(easy, hop, method, body, headers, headerList, fetch)) return fail(URLError::make(URLError::badURL));
        if (curl_multi_add_handle(multi, easy) != CURLM_OK) return fail(URLError::make(URLError::unknown));
        easyGuard.added = true;

        while (true) {
            int running = 0;
            if (curl_multi_perform(multi, &running) != CURLM_OK) return fail(URLError::make(URLError::unknown));
            if (running == 0) break;
            if (cancelled(fetch)) return fail(URLError::make(URLError::cancelled));
            const Clock::time_point now = Clock::now();
            const Clock::time_point idleEnd = hop.lastActivity + fetch.idle;
            if (now >= fetch.deadline || now >= idleEnd) return fail(URLError::make(URLError::timedOut));
            const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(std::min(fetch.deadline, idleEnd) - now);
            const int waitMs = static_cast<int>(std::clamp<long long>(wait.count() + 1, 1, 1000));
            if (curl_multi_poll(multi, nullptr, 0, waitMs, nullptr) != CURLM_OK) {
                return fail(URLError::make(URLError::unknown));
            }
        }

        CURLcode code = CURLE_OK;
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == easy) code = message->data.result;
        }

        if (hop.follow) {
            if (redirects >= maximumRedirects) return fail(URLError::make(URLError::httpTooManyRedirects));
            long status = 0;
            curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            // As browsers do: 303 always, and 301/302 after a POST, continue as GET without a body.
            if ((status == 303 && method != "HEAD") || ((status == 301 || status == 302) && method == "POST")) {
                method = "GET";
                body.clear();
                std::erase_if(headers, [](const auto& header) {
                    return equalIgnoringCase(header.first, "Content-Type") ||
                           equalIgnoringCase(header.first, "Content-Length");
                });
            }
            url = std::move(*hop.follow);
            continue;
        }
        if (hop.tooLarge) return fail(SecureNetworkError::responseTooLarge());
        if (hop.badHeaders) return fail(URLError::make(URLError::badServerResponse));
        if (code != CURLE_OK) {
            long osErrno = 0;
            curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            return fail(mapCurlError(code, osErrno));
        }

        char* effective = nullptr;
        curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &effective);
        result.response.url = effective != nullptr ? std::string(effective) : url;
        curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &result.response.statusCode);
        result.response.headers = std::move(hop.headers);
        result.body = std::move(hop.body);
        return result;
    }
}

}  // namespace gw
