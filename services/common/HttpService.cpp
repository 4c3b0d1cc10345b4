#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include "services/common/HttpService.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "services/common/ConfigurationFile.h"
#include "services/common/ServiceLog.h"

namespace gw::services {

namespace {

// Workers that take accepted connections from a bounded queue. While the queue is full the
// accepting thread waits here, so no more connections are taken than can be held.
class BoundedWorkers final : public httplib::TaskQueue {
public:
    BoundedWorkers(std::size_t workers, std::size_t limit) : limit_(limit) {
        for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
    }
    ~BoundedWorkers() override { shutdown(); }

    void enqueue(std::function<void()> fn) override {
        std::unique_lock lock(mutex_);
        // At shutdown the task still goes in: it closes its connection.
        space_.wait(lock, [this] { return jobs_.size() < limit_ || closing_; });
        jobs_.push_back(std::move(fn));
        ready_.notify_one();
    }

    void shutdown() override {
        {
            std::lock_guard lock(mutex_);
            if (closing_ && threads_.empty()) return;
            closing_ = true;
        }
        ready_.notify_all();
        space_.notify_all();
        for (auto& thread : threads_) thread.join();
        threads_.clear();
    }

private:
    void work() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                ready_.wait(lock, [this] { return !jobs_.empty() || closing_; });
                if (jobs_.empty()) return;
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            space_.notify_one();
            job();
        }
    }

    const std::size_t limit_;
    std::mutex mutex_;
    std::condition_variable ready_;
    std::condition_variable space_;
    std::deque<std::function<void()>> jobs_;
    std::vector<std::thread> threads_;
    bool closing_ = false;
};

std::string exactPattern(const std::string& path) {
    std::string pattern;
    for (const char c : path) {
        if (std::string_view("\\^$.|?*+()[]{}").find(c) != std::string_view::npos) pattern += '\\';
        pattern += c;
    }
    return pattern;
}

thread_local std::chrono::steady_clock::time_point requestStart{};

}  // namespace

struct HttpService::Impl {
    Settings settings;
    std::unique_ptr<httplib::Server> server;
    std::map<std::string, std::size_t> bodyLimits;    // POST routes
    std::map<std::string, bool> routes;                // every route, for the log
    std::map<std::string, std::size_t> prefixLimits;  // prefix routes: their POST and DELETE bodies

    // The prefix route a path falls under, or nothing.
    const std::string* prefixOf(const std::string& path) const {
        for (const auto& [prefix, limit] : prefixLimits)
            if (path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0) return &prefix;
        return nullptr;
    }
    std::optional<std::size_t> bodyLimitOf(const httplib::Request& request) const {
        if (request.method == "POST") {
            if (const auto limit = bodyLimits.find(request.path); limit != bodyLimits.end()) return limit->second;
        }
        if (request.method == "POST" || request.method == "DELETE") {
            if (const std::string* prefix = prefixOf(request.path)) return prefixLimits.at(*prefix);
        }
        return std::nullopt;
    }
    void widenPayloadLimit() {
        std::size_t largest = 0;
        for (const auto& [route, limit] : bodyLimits) largest = std::max(largest, limit);
        for (const auto& [route, limit] : prefixLimits) largest = std::max(largest, limit);
        // The library's own bound, for any body no route limit caught.
        server->set_payload_max_length(largest);
    }
    std::function<HttpAnswer(int)> errorBody;
    std::function<HttpHealth()> health;
    std::string healthDetails;
    std::thread listener;
    std::mutex stopMutex;
    std::condition_variable stoppedChanged;
    bool stopped = false;

    std::string callerOf(const httplib::Request& request) const {
        const auto named = settings.callerHeader ? request.headers.find(*settings.callerHeader) : request.headers.end();
        if (named != request.headers.end()) {
            std::string value = named->second;
            // A list ("client, proxy") names the client the trusted proxy saw last.
            if (const auto comma = value.rfind(','); comma != std::string::npos) value = value.substr(comma + 1);
            const auto first = value.find_first_not_of(" \t");
            const auto last = value.find_last_not_of(" \t");
            if (first != std::string::npos) return value.substr(first, last - first + 1);
        }
        return request.remote_addr;
    }

    HttpRequest view(const httplib::Request& request) const {
        HttpRequest view;
        view.method = request.method;
        view.path = request.path;
        view.body = request.body;
        view.caller = callerOf(request);
        view.header = [&request](std::string_view name) -> std::optional<std::string> {
            const std::string key(name);
            if (!request.has_header(key.c_str())) return std::nullopt;
            return request.get_header_value(key.c_str());
        };
        return view;
    }

    static void apply(const HttpAnswer& answer, httplib::Response& response) {
        response.status = answer.status;
        for (const auto& [name, value] : answer.headers) response.set_header(name.c_str(), value);
        response.set_content(answer.body, answer.contentType.c_str());
    }

    httplib::Server::Handler wrap(Handler handler) {
        return [this, handler = std::move(handler)](const httplib::Request& request, httplib::Response& response) {
            HttpAnswer answer;
            try {
                answer = handler(view(request));
            } catch (const std::exception&) {
                answer = errorBody ? errorBody(500) : HttpAnswer::json(500, "{}");
                answer.status = 500;
            }
            apply(answer, response);
        };
    }
};

HttpService::HttpService(Settings settings) : impl_(std::make_unique<Impl>()) {
    impl_->settings = std::move(settings);
    if (impl_->settings.tls) {
        const SecretText keyText = KeyFile::read(impl_->settings.tls->privateKey);
        BIO* bio = BIO_new_mem_buf(keyText.text().data(), static_cast<int>(keyText.text().size()));
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (!key) throw ConfigurationError("the TLS key file does not hold a PEM private key");
        const std::string chain = impl_->settings.tls->certificate.string();
        bool loaded = false;
        impl_->server = std::make_unique<httplib::SSLServer>([&](SSL_CTX& context) {
            SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION);
            loaded = SSL_CTX_use_certificate_chain_file(&context, chain.c_str()) == 1 &&
                     SSL_CTX_use_PrivateKey(&context, key) == 1 && SSL_CTX_check_private_key(&context) == 1;
            return loaded;
        });
        EVP_PKEY_free(key);
        if (!loaded || !impl_->server->is_valid()) {
            throw ConfigurationError("the TLS certificate file cannot be read or does not match the key");
        }
    } else {
        impl_->server = std::make_unique<httplib::Server>();
    }
    auto& server = *impl_->server;
    const std::size_t workers = std::max<std::size_t>(1, impl_->settings.workers);
    const std::size_t queueLimit = std::max<std::size_t>(1, impl_->settings.queueLimit);
    server.new_task_queue = [workers, queueLimit] { return new BoundedWorkers(workers, queueLimit); };
    server.set_read_timeout(impl_->settings.readTimeout);
    server.set_write_timeout(impl_->settings.writeTimeout);
    server.set_keep_alive_timeout(impl_->settings.keepAliveTimeout.count());
    server.set_keep_alive_max_count(impl_->settings.keepAliveRequests);
    server.set_tcp_nodelay(true);
    server.set_payload_max_length(0);

    Impl* impl = impl_.get();
    // 411 or 413 for a POST or DELETE to a bounded route whose stated body is missing or too
    // large; 0 when the body may be read.
    const auto refusal = [impl](const httplib::Request& request) {
        const auto limit = impl->bodyLimitOf(request);
        if (!limit) return 0;
        const auto length = request.headers.find("Content-Length");
        if (length == request.headers.end() || request.headers.find("Transfer-Encoding") != request.headers.end()) {
            return 411;
        }
        const std::string& stated = length->second;
        const bool digits = !stated.empty() && stated.size() <= 19 &&
                            stated.find_first_not_of("0123456789") == std::string::npos;
        return !digits || std::stoull(stated) > *limit ? 413 : 0;
    };
    // A client that waits for "100 Continue" before sending its body gets the refusal instead.
    server.set_expect_100_continue_handler([refusal](const httplib::Request& request, httplib::Response& response) {
        const int status = refusal(request);
        if (status == 0) return 100;
        response.status = status;
        response.set_header("Connection", "close");
        return status;
    });
    server.set_pre_routing_handler([refusal](const httplib::Request& request, httplib::Response& response) {
        requestStart = std::chrono::steady_clock::now();
        const int status = refusal(request);
        if (status == 0) return httplib::Server::HandlerResponse::Unhandled;
        response.status = status;
        // The unread body stays on the connection: it cannot carry another request.
        response.set_header("Connection", "close");
        return httplib::Server::HandlerResponse::Handled;
    });
    server.set_error_handler([impl](const httplib::Request&, httplib::Response& response) {
        if (!response.body.empty()) return;
        const HttpAnswer answer = impl->errorBody ? impl->errorBody(response.status) : HttpAnswer::json(response.status, "{}");
        response.set_content(answer.body, answer.contentType.c_str());
    });
    server.set_logger([impl](const httplib::Request& request, const httplib::Response& response) {
        const auto start = requestStart;
        requestStart = {};
        const auto taken = start == std::chrono::steady_clock::time_point{}
                               ? std::chrono::nanoseconds(0)
                               : std::chrono::steady_clock::now() - start;
        // Only a known route is named: an unknown path is the caller's text.
        std::string route = "-";
        if (impl->routes.contains(request.path)) route = request.path;
        else if (const std::string* prefix = impl->prefixOf(request.path)) route = *prefix + "*";
        ServiceLog::request(request.method.empty() ? "-" : request.method, route, response.status, taken);
    });
    get("/healthz", [impl](const HttpRequest&) {
        const HttpHealth health = impl->health ? impl->health() : HttpHealth{};
        std::string details = impl->healthDetails.empty() ? "" : "," + impl->healthDetails;
        if (!health.members.empty()) details += "," + health.members;
        return HttpAnswer::json(health.ok ? 200 : 503, std::string(health.ok ? R"({"ok":true)" : R"({"ok":false)") + details + "}");
    });
}

HttpService::~HttpService() { stop(); }

void HttpService::get(const std::string& path, Handler handler) {
    impl_->routes[path] = true;
    impl_->server->Get(exactPattern(path), impl_->wrap(std::move(handler)));
}

void HttpService::post(const std::string& path, std::size_t bodyLimit, Handler handler) {
    impl_->routes[path] = true;
    impl_->bodyLimits[path] = bodyLimit;
    impl_->widenPayloadLimit();
    impl_->server->Post(exactPattern(path), impl_->wrap(std::move(handler)));
}

void HttpService::prefix(const std::string& prefix, std::size_t tailLimit, std::size_t bodyLimit, Handler handler) {
    impl_->prefixLimits[prefix] = bodyLimit;
    impl_->widenPayloadLimit();
    // A bounded tail keeps the pattern's matching short whatever the length of the path.
    const std::string pattern = exactPattern(prefix) + "[^\\r\\n]{1," + std::to_string(std::max<std::size_t>(1, tailLimit)) + "}";
    auto wrapped = impl_->wrap(std::move(handler));
    impl_->server->Get(pattern, wrapped);
    impl_->server->Post(pattern, wrapped);
    impl_->server->Delete(pattern, wrapped);
}

void HttpService::setErrorBody(std::function<HttpAnswer(int status)> errorBody) { impl_->errorBody = std::move(errorBody); }

void HttpService::setHealth(std::function<HttpHealth()> health) { impl_->health = std::move(health); }

void HttpService::setHealthDetails(std::string members) { impl_->healthDetails = std::move(members); }

int HttpService::start() {
    auto& server = *impl_->server;
    const std::string& host = impl_->settings.host;
    if (impl_->settings.port == 0) {
        port_ = server.bind_to_any_port(host);
        if (port_ <= 0) throw ConfigurationError("the listen address cannot be bound");
    } else {
        if (!server.bind_to_port(host, impl_->settings.port)) throw ConfigurationError("the listen address cannot be bound");
        port_ = impl_->settings.port;
    }
    auto ended = std::make_shared<std::atomic<bool>>(false);
    impl_->listener = std::thread([&server, ended] {
        server.listen_after_bind();
        *ended = true;
    });
    // stop() only reaches a server that runs: until it does, a stop would be lost.
    while (!server.is_running() && !*ended) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return port_;
}

void HttpService::stop() {
    std::lock_guard lock(impl_->stopMutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
    impl_->server->stop();
    if (impl_->listener.joinable()) impl_->listener.join();
    impl_->stoppedChanged.notify_all();
}

void HttpService::wait() {
    std::unique_lock lock(impl_->stopMutex);
    impl_->stoppedChanged.wait(lock, [this] { return impl_->stopped; });
}

std::string HttpService::baseURL() const {
    const std::string scheme = impl_->settings.tls ? "https://" : "http://";
    const std::string& host = impl_->settings.host;
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

}  // namespace gw::services
