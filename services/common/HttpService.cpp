#include "services/common/HttpService.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <condition_variable>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "services/common/ConfigurationFile.h"
#include "services/common/ConnectionCaps.h"
#include "services/common/FloodMemory.h"
#include "services/common/HttpConnection.h"
#include "services/common/HttpServingThreads.h"

namespace gw::services {

namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// A TLS connection before its caller's first byte: its socket, the handshake deadline and its
// ticket, nothing more. Its TLS state (OpenSSL's session, some kilobytes made and set up) is made
// only once the caller sends its hello: a flood of connections that send nothing then costs the
// lanes next to no work and no memory, and the callers that do send are never behind the making
// of theirs.
struct Unopened {
    Unopened(HttpConnection::Socket given, ConnectionCaps::Ticket ticket, std::string peer)
        : socket(std::move(given)), deadline(socket.get_executor()), ticket(std::move(ticket)), peer(std::move(peer)) {}

    ~Unopened() {
        if (ended) ended(this);
    }

    void close() {
        boost::system::error_code ignored;
        socket.close(ignored);
        deadline.cancel();
    }

    HttpConnection::Socket socket;
    net::basic_waitable_timer<std::chrono::steady_clock, net::wait_traits<std::chrono::steady_clock>,
                              HttpServingThreads::Executor>
        deadline;
    ConnectionCaps::Ticket ticket;
    std::string peer;
    std::function<void(Unopened*)> ended;  // when it is made into a connection or closes
};

std::size_t defaultIOThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<std::size_t>(std::clamp(processors, 1, 4));
}

}  // namespace

struct HttpService::Impl final : HttpConnectionHost {
    explicit Impl(Settings given)
        : HttpConnectionHost(owned),
          owned(std::move(given)),
          caps(owned.connectionLimit, owned.connectionsPerCaller),
          queued(owned.queuedBytes, owned.queuedBytesPerCaller) {}

    Settings owned;
    ConnectionCaps caps;
    ByteBudget queued;
    std::optional<net::ssl::context> tls;

    struct Exact {
        std::optional<Handler> get;
        std::optional<Handler> post;
        std::size_t bodyLimit = 0;
        Route::Runs getRuns = Route::Runs::waitingPool;
        Route::Runs postRuns = Route::Runs::waitingPool;
    };
    struct Prefix {
        std::string prefix;
        std::string logName;
        std::size_t tailLimit = 0;
        std::size_t bodyLimit = 0;
        Handler handler;
        Route::Runs runs = Route::Runs::waitingPool;
    };
    struct PathHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view path) const { return std::hash<std::string_view>{}(path); }
    };
    std::unordered_map<std::string, Exact, PathHash, std::equal_to<>> exact;
    std::vector<Prefix> prefixes;
    std::function<HttpAnswer(int)> errorBody;
    std::function<HttpHealth()> health;
    std::string healthDetails;

    std::unique_ptr<HttpServingThreads> threads;
    std::unique_ptr<tcp::acceptor> acceptor;  // on the first lane, as is its retry timer
    std::unique_ptr<net::steady_timer> acceptRetry;

    std::atomic<bool> closing{false};
    std::mutex connectionsMutex;
    std::condition_variable connectionsEnded;
    std::unordered_map<HttpConnection*, std::weak_ptr<HttpConnection>> connections;
    std::unordered_map<Unopened*, std::weak_ptr<Unopened>> unopened;
    // Told of each change in the connections above, opened or not (under connectionsMutex).
    FloodMemory floodMemory;

    std::mutex stopMutex;
    std::condition_variable stoppedChanged;
    bool started = false;
    bool stopped = false;

    Route route(std::string_view method, std::string_view path) const override {
        if (const auto found = exact.find(path); found != exact.end()) {
            const Exact& entry = found->second;
            if ((method == "GET" || method == "HEAD") && entry.get)
                return {&*entry.get, std::nullopt, found->first, entry.getRuns};
            if (method == "POST" && entry.post) return {&*entry.post, entry.bodyLimit, found->first, entry.postRuns};
            return {};
        }
        for (const Prefix& entry : prefixes) {
            if (path.size() <= entry.prefix.size() || path.size() - entry.prefix.size() > entry.tailLimit ||
                path.compare(0, entry.prefix.size(), entry.prefix) != 0) {
                continue;
            }
            if (method == "GET") return {&entry.handler, std::nullopt, entry.logName, entry.runs};
            if (method == "POST" || method == "DELETE")
                return {&entry.handler, entry.bodyLimit, entry.logName, entry.runs};
            return {};
        }
        return {};
    }

    HttpAnswer errorAnswer(int status) const override {
        return errorBody ? errorBody(status) : HttpAnswer::json(status, "{}");
    }

    bool runWaiting(Route::Runs runs, std::string_view caller, HttpServingThreads::Turn work, std::function<void()> then,
                    const HttpServingThreads::Executor& lane) override {
        if (runs == Route::Runs::healthPool) {
            threads->runHealth([work = std::move(work)] { work(true); }, std::move(then), lane);
            return true;
        }
        if (runs == Route::Runs::storePool) return threads->runStore(caller, std::move(work), std::move(then), lane);
        return threads->runWaiting(caller, std::move(work), std::move(then), lane);
    }

    ByteBudget& queuedBytes() override { return queued; }

    bool stopping() const override { return closing.load(std::memory_order_relaxed); }

    void opened(const std::shared_ptr<HttpConnection>& connection) override {
        std::lock_guard lock(connectionsMutex);
        connections.emplace(connection.get(), connection);
        floodMemory.connectionsOpen(connections.size() + unopened.size());
    }

    void closed(HttpConnection* connection) override {
        std::lock_guard lock(connectionsMutex);
        connections.erase(connection);
        floodMemory.connectionsOpen(connections.size() + unopened.size());
        if (connections.empty() && unopened.empty()) connectionsEnded.notify_all();
    }

    void accept() {
        // Each connection lives on a lane, the lanes in turn.
        acceptor->async_accept(
            threads->nextLane(), [this](const boost::system::error_code& error, HttpConnection::Socket socket) {
                if (error == net::error::operation_aborted || !acceptor->is_open()) return;
                if (error) {
                    // Out of descriptors, or the like: accepting again at once would only spin.
                    acceptRetry->expires_after(std::chrono::milliseconds(50));
                    acceptRetry->async_wait([this](const boost::system::error_code& waited) {
                        if (!waited && acceptor->is_open()) accept();
                    });
                    return;
                }
                // Admitted on its own lane: the listener's thread allocates nothing else
                // (HttpServingThreads).
                net::post(socket.get_executor(),
                          [this, socket = std::move(socket)]() mutable { admit(std::move(socket)); });
                accept();
            });
    }

    void admit(HttpConnection::Socket socket) {
        boost::system::error_code error;
        const auto peer = socket.remote_endpoint(error);
        if (error) return;
        auto address = peer.address();
        if (address.is_v6() && address.to_v6().is_v4_mapped())
            address = net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6());
        std::string text = address.to_string();
        auto ticket = caps.admit(text);
        if (!ticket) return;  // the socket closes here
        socket.set_option(tcp::no_delay(true), error);
        if (!tls) return HttpConnection::serve(std::move(socket), *this, nullptr, std::move(*ticket), std::move(text));
        awaitHello(std::make_shared<Unopened>(std::move(socket), std::move(*ticket), std::move(text)));
    }

    // The caller's first byte, within the handshake deadline; then the connection is made and its
    // handshake has a deadline of its own.
    void awaitHello(const std::shared_ptr<Unopened>& waiting) {
        {
            std::lock_guard lock(connectionsMutex);
            unopened.emplace(waiting.get(), waiting);
            floodMemory.connectionsOpen(connections.size() + unopened.size());
        }
        waiting->ended = [this](Unopened* ended) {
            std::lock_guard lock(connectionsMutex);
            unopened.erase(ended);
            floodMemory.connectionsOpen(connections.size() + unopened.size());
            if (connections.empty() && unopened.empty()) connectionsEnded.notify_all();
        };
        // A service that began to stop after this socket was accepted may have told its
        // connections already: this one closes at once.
        if (stopping()) return waiting->close();
        waiting->deadline.expires_after(owned.handshakeDeadline);
        waiting->deadline.async_wait([waiting](const boost::system::error_code& error) {
            if (!error) waiting->close();
        });
        waiting->socket.async_wait(tcp::socket::wait_read, [this, waiting](const boost::system::error_code& error) {
            waiting->deadline.cancel();
            // A caller that leaves without a byte is not worth a TLS state either. (A readiness
            // that finds nothing is left to the handshake to wait on.)
            char byte = 0;
            boost::system::error_code peeked;
            waiting->socket.non_blocking(true, peeked);
            const std::size_t got = waiting->socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, peeked);
            if (error || stopping() || (got == 0 && peeked != net::error::would_block)) return waiting->close();
            // Made into a connection (which counts as one at once) before this waiting one ends.
            HttpConnection::serve(std::move(waiting->socket), *this, &*tls, std::move(waiting->ticket),
                                  std::move(waiting->peer));
        });
    }
};

HttpService::HttpService(Settings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {
    Impl& impl = *impl_;
    if (impl.owned.tls) {
        const SecretText keyText = KeyFile::read(impl.owned.tls->privateKey);
        BIO* bio = BIO_new_mem_buf(keyText.text().data(), static_cast<int>(keyText.text().size()));
        EVP_PKEY* key = bio ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr) : nullptr;
        BIO_free(bio);
        if (!key) throw ConfigurationError("the TLS key file does not hold a PEM private key");
        impl.tls.emplace(net::ssl::context::tls_server);
        SSL_CTX* context = impl.tls->native_handle();
        SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
        // An idle connection keeps no read or write buffer.
        SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
        const std::string chain = impl.owned.tls->certificate.string();
        const bool loaded = SSL_CTX_use_certificate_chain_file(context, chain.c_str()) == 1 &&
                            SSL_CTX_use_PrivateKey(context, key) == 1 &&
                            SSL_CTX_check_private_key(context) == 1;
        EVP_PKEY_free(key);
        if (!loaded)
            throw ConfigurationError("the TLS certificate file cannot be read or does not match the key");
    }
    ConnectionCaps::reserveFiles(impl.owned.connectionLimit);
    get("/healthz", [&impl](const HttpRequest&) -> HttpReply {
        const HttpHealth health = impl.health ? impl.health() : HttpHealth{};
        std::string details = impl.healthDetails.empty() ? "" : "," + impl.healthDetails;
        if (!health.members.empty()) details += "," + health.members;
        return HttpAnswer::json(health.ok ? 200 : 503,
                                std::string(health.ok ? R"({"ok":true)" : R"({"ok":false)") + details + "}");
    }, Runs::atOnce);
}

HttpService::~HttpService() {
    stop();
}

namespace {

HttpConnectionHost::Route::Runs runsOn(HttpService::Runs runs) {
    return runs == HttpService::Runs::atOnce ? HttpConnectionHost::Route::Runs::lane
                                             : HttpConnectionHost::Route::Runs::waitingPool;
}

}  // namespace

void HttpService::get(const std::string& path, Handler handler, Runs runs) {
    auto& entry = impl_->exact[path];
    entry.get = std::move(handler);
    entry.getRuns = runsOn(runs);
}

void HttpService::post(const std::string& path, std::size_t bodyLimit, Handler handler, Runs runs) {
    auto& entry = impl_->exact[path];
    entry.post = std::move(handler);
    entry.bodyLimit = bodyLimit;
    entry.postRuns = runsOn(runs);
}

void HttpService::prefix(const std::string& prefix, std::size_t tailLimit, std::size_t bodyLimit,
                         Handler handler, Runs runs) {
    impl_->prefixes.push_back(
        {prefix, prefix + "*", std::max<std::size_t>(1, tailLimit), bodyLimit, std::move(handler), runsOn(runs)});
}

void HttpService::setErrorBody(std::function<HttpAnswer(int status)> errorBody) {
    impl_->errorBody = std::move(errorBody);
}

void HttpService::setHealth(std::function<HttpHealth()> health) {
    impl_->health = std::move(health);
    // It may look at the store: off the lanes, on the health pool.
    impl_->exact["/healthz"].getRuns = HttpConnectionHost::Route::Runs::healthPool;
}

void HttpService::setHealthDetails(std::string members) {
    impl_->healthDetails = std::move(members);
}

int HttpService::start() {
    Impl& impl = *impl_;
    const std::size_t waiters = std::max<std::size_t>(1, impl.owned.workers);
    const std::size_t share =
        impl.owned.threadsPerCaller > 0 ? impl.owned.threadsPerCaller : std::max<std::size_t>(1, waiters / 4);
    const std::size_t inFlight =
        impl.owned.waitingPerCaller > 0 ? impl.owned.waitingPerCaller : std::max<std::size_t>(16, waiters);
    const std::size_t lanes = impl.owned.ioThreads > 0 ? impl.owned.ioThreads : defaultIOThreads();
    impl.threads = std::make_unique<HttpServingThreads>(lanes, waiters, share, inFlight, impl.owned.storeWorkers,
                                                        impl.owned.turnDeadline);
    try {
        tcp::resolver resolver(impl.threads->listener());
        const auto found = resolver.resolve(impl.owned.host, std::to_string(impl.owned.port),
                                            tcp::resolver::passive | tcp::resolver::numeric_service);
        if (found.empty()) throw ConfigurationError("the listen address cannot be bound");
        const tcp::endpoint endpoint = found.begin()->endpoint();
        impl.acceptor = std::make_unique<tcp::acceptor>(impl.threads->listener());
        impl.acceptor->open(endpoint.protocol());
        impl.acceptor->set_option(net::socket_base::reuse_address(true));
        impl.acceptor->bind(endpoint);
        impl.acceptor->listen(net::socket_base::max_listen_connections);
        port_ = impl.acceptor->local_endpoint().port();
        impl.acceptRetry = std::make_unique<net::steady_timer>(impl.threads->listener());
    } catch (const boost::system::system_error&) {
        impl.acceptor.reset();
        impl.threads.reset();
        throw ConfigurationError("the listen address cannot be bound");
    }
    net::post(impl.acceptor->get_executor(), [&impl] { impl.accept(); });
    impl.floodMemory.start();
    impl.threads->start();
    std::lock_guard lock(impl.stopMutex);
    impl.started = true;
    return port_;
}

void HttpService::stop() {
    Impl& impl = *impl_;
    std::lock_guard lock(impl.stopMutex);
    if (impl.stopped) return;
    if (impl.started) {
        impl.closing = true;
        // The listener closes on its own thread; then every connection is told, and those with a
        // request under way answer it before they close.
        std::promise<void> listenerClosed;
        net::post(impl.acceptor->get_executor(), [&impl, &listenerClosed] {
            boost::system::error_code ignored;
            impl.acceptor->close(ignored);
            impl.acceptRetry->cancel();
            listenerClosed.set_value();
        });
        listenerClosed.get_future().wait();
        std::vector<std::shared_ptr<HttpConnection>> open;
        std::vector<std::shared_ptr<Unopened>> waiting;
        {
            std::lock_guard connectionsLock(impl.connectionsMutex);
            for (auto& [pointer, weak] : impl.connections) {
                if (auto connection = weak.lock()) open.push_back(std::move(connection));
            }
            for (auto& [pointer, weak] : impl.unopened) {
                if (auto connection = weak.lock()) waiting.push_back(std::move(connection));
            }
        }
        for (const auto& connection : open) connection->stop();
        for (auto& connection : waiting) {
            const auto lane = connection->socket.get_executor();
            net::post(lane, [connection = std::move(connection)] { connection->close(); });
        }
        open.clear();
        std::unique_lock connectionsLock(impl.connectionsMutex);
        impl.connectionsEnded.wait(connectionsLock,
                                   [&impl] { return impl.connections.empty() && impl.unopened.empty(); });
        connectionsLock.unlock();
        impl.threads->stop();
    }
    impl.stopped = true;
    impl.stoppedChanged.notify_all();
}

void HttpService::wait() {
    std::unique_lock lock(impl_->stopMutex);
    impl_->stoppedChanged.wait(lock, [this] { return impl_->stopped; });
}

std::string HttpService::baseURL() const {
    const std::string scheme = impl_->owned.tls ? "https://" : "http://";
    const std::string& host = impl_->owned.host;
    const bool v6 = host.find(':') != std::string::npos;
    return scheme + (v6 ? "[" + host + "]" : host) + ":" + std::to_string(port_);
}

}  // namespace gw::services
