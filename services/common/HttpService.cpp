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
#include <list>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "services/common/ConfigurationFile.h"
#include "services/common/ConnectionCaps.h"
#include "services/common/HttpConnection.h"
#include "services/common/HttpServingThreads.h"
#include "services/common/ServiceLog.h"
#include "services/common/TableLock.h"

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
        TableLock::mayNotBeHeldFor("a TLS connection not yet made ends");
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

// After a stop's deadline, how long the lanes have to close what they still hold.
constexpr std::chrono::milliseconds cutTime{500};

std::size_t defaultIOThreads() {
    cpu_set_t set;
    CPU_ZERO(&set);
    const int processors = ::sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
    return static_cast<std::size_t>(std::clamp(processors, 1, 4));
}

}  // namespace

struct HttpService::Impl {
    using Clock = std::chrono::steady_clock;

    explicit Impl(Settings given)
        : owned(std::move(given)),
          caps(owned.connectionLimit, owned.connectionsPerCaller, owned.bodyFloorRate),
          queued(owned.queuedBytes, owned.queuedBytesPerCaller) {}

    Settings owned;
    ConnectionCaps caps;
    ByteBudget queued;
    std::optional<net::ssl::context> tls;

    struct Exact {
        std::optional<Handler> get;
        std::optional<Handler> post;
        std::size_t bodyLimit = 0;
        HttpConnectionHost::Route::Runs getRuns = HttpConnectionHost::Route::Runs::waitingPool;
        HttpConnectionHost::Route::Runs postRuns = HttpConnectionHost::Route::Runs::waitingPool;
    };
    struct Prefix {
        std::string prefix;
        std::string logName;
        std::size_t tailLimit = 0;
        std::size_t bodyLimit = 0;
        Handler handler;
        HttpConnectionHost::Route::Runs runs = HttpConnectionHost::Route::Runs::waitingPool;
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

    std::atomic<bool> closing{false};

    // One lane's connections, opened or not yet made (a TLS connection before its caller's first
    // byte), and the host they know their service by. Only its own lane's thread adds to it, so
    // its lock is the lane's own and all but never waited for; another thread takes it only to
    // tell them all at a stop, or to forget one whose last reference it let go.
    struct Lane final : HttpConnectionHost {
        explicit Lane(Impl& service) : HttpConnectionHost(service.owned), service(service) {}

        Impl& service;
        std::mutex mutex;
        std::unordered_map<HttpConnection*, TableReference<HttpConnection>> connections;
        std::unordered_map<Unopened*, TableReference<Unopened>> unopened;

        Route route(std::string_view method, std::string_view path) const override {
            return service.route(method, path);
        }
        HttpAnswer errorAnswer(int status) const override { return service.errorAnswer(status); }
        bool runWaiting(Route::Runs runs, std::string_view caller, HttpServingThreads::Turn work,
                        std::function<void()> then, const HttpServingThreads::Executor& lane) override {
            return service.runWaiting(runs, caller, std::move(work), std::move(then), lane);
        }
        ByteBudget& queuedBytes() override { return service.queued; }
        bool stopping() const override { return service.stopping(); }

        void opened(const std::shared_ptr<HttpConnection>& connection, const std::string&) override {
            enter(connections, connection);
        }
        void closed(HttpConnection* connection) override { leave(connections, connection); }
        void waitingOpened(const std::shared_ptr<Unopened>& waiting) { enter(unopened, waiting); }
        void waitingEnded(Unopened* gone) { leave(unopened, gone); }

        // Weak references to every connection, opened or not.
        void everyOne(std::vector<TableReference<HttpConnection>>& open,
                      std::vector<TableReference<Unopened>>& waiting) {
            TableLock lock(mutex);
            for (const auto& [pointer, held] : connections) open.push_back(held);
            for (const auto& [pointer, held] : unopened) waiting.push_back(held);
        }

        // A connection (or one not yet made) comes into the table, or leaves it.
        template <class Kind>
        void enter(std::unordered_map<Kind*, TableReference<Kind>>& table, const std::shared_ptr<Kind>& held) {
            {
                TableLock lock(mutex);
                table.emplace(held.get(), held);
            }
            service.counted(true);
        }
        template <class Kind>
        void leave(std::unordered_map<Kind*, TableReference<Kind>>& table, Kind* gone) {
            {
                TableLock lock(mutex);
                if (table.erase(gone) == 0) return;
            }
            service.counted(false);
        }
    };

    // One table per lane, made with the lanes (lane i's is lanes[i]).
    std::vector<std::unique_ptr<Lane>> lanes;
    std::size_t nextLane = 0;  // only the listener takes connections
    // The connections open (or not yet made) in every lane; a stop waits for none to be left.
    std::atomic<std::size_t> open{0};
    std::mutex endedMutex;
    std::condition_variable connectionsEnded;

    std::mutex stopMutex;
    std::condition_variable stoppedChanged;
    bool started = false;
    bool stopped = false;

    // Sockets accepted and not yet admitted or refused on their lanes; the listener waits while
    // there are ConnectionCaps::accepting of them, and the lane that brings them under resumes it.
    std::atomic<std::size_t> accepted{0};
    std::atomic<bool> acceptPaused{false};

    // Last: the threads end (and the connections their lanes still hold with them) while the
    // tables above, which the connections call back into, are still there.
    std::unique_ptr<HttpServingThreads> threads;
    std::unique_ptr<tcp::acceptor> acceptor;  // on the listener's thread, as are its timers
    std::unique_ptr<net::steady_timer> acceptRetry;
    std::unique_ptr<net::steady_timer> refusalLines;

    HttpConnectionHost::Route route(std::string_view method, std::string_view path) const {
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

    HttpAnswer errorAnswer(int status) const {
        return errorBody ? errorBody(status) : HttpAnswer::json(status, "{}");
    }

    // Tells every connection, opened or not (one not yet made just closes), from outside the lanes
    // and with no lock held.
    void tellConnections(const std::function<void(HttpConnection&)>& tell) {
        std::vector<TableReference<HttpConnection>> open;
        std::vector<TableReference<Unopened>> waiting;
        for (const auto& lane : lanes) lane->everyOne(open, waiting);
        for (const auto& weak : open) {
            if (const auto connection = weak.lock()) tell(*connection);
        }
        for (const auto& weak : waiting) {
            if (auto connection = weak.lock()) {
                const auto lane = connection->deadline.get_executor();  // its socket may be moving to a connection
                net::post(lane, [connection = std::move(connection)] { connection->close(); });
            }
        }
    }

    bool runWaiting(HttpConnectionHost::Route::Runs runs, std::string_view caller, HttpServingThreads::Turn work,
                    std::function<void()> then, const HttpServingThreads::Executor& lane) {
        using Runs = HttpConnectionHost::Route::Runs;
        if (runs == Runs::healthPool) {
            threads->runHealth([work = std::move(work)] { work(true); }, std::move(then), lane);
            return true;
        }
        if (runs == Runs::storePool) return threads->runStore(caller, std::move(work), std::move(then), lane);
        return threads->runWaiting(caller, std::move(work), std::move(then), lane);
    }

    bool stopping() const { return closing.load(std::memory_order_relaxed); }

    // A connection (or one not yet made) was added to a lane's table, or left it.
    void counted(bool opened) {
        const std::size_t now = opened ? open.fetch_add(1) + 1 : open.fetch_sub(1) - 1;
        if (now == 0) {
            std::lock_guard lock(endedMutex);
            connectionsEnded.notify_all();
        }
    }

    void accept() {
        // Each connection lives on a lane, the lanes in turn.
        const std::size_t lane = nextLane++ % lanes.size();
        acceptor->async_accept(
            threads->lane(lane), [this, lane](const boost::system::error_code& error, HttpConnection::Socket socket) {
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
                net::post(socket.get_executor(), [this, lane, socket = std::move(socket)]() mutable {
                    admit(std::move(socket), *lanes[lane]);
                });
                // A lane that is slow to admit leaves the sockets waiting in the system's queue of
                // the listening socket, not among this process's open files.
                if (accepted.fetch_add(1) + 1 < ConnectionCaps::accepting) return accept();
                acceptPaused = true;
                if (accepted.load() < ConnectionCaps::accepting && acceptPaused.exchange(false)) accept();
            });
    }

    // Refusals at the caps are logged a minute after the first of them, whether more come or not.
    void logRefusals() {
        caps.logRefusals();
        refusalLines->expires_after(std::chrono::minutes(1));
        refusalLines->async_wait([this](const boost::system::error_code& error) {
            if (!error && acceptor->is_open()) logRefusals();
        });
    }

    // On a lane, as an accepted socket is admitted or refused: the listener goes on if it waited.
    void handedOver() {
        accepted.fetch_sub(1);
        if (acceptPaused.exchange(false)) {
            net::post(acceptor->get_executor(), [this] {
                if (acceptor->is_open()) accept();
            });
        }
    }

    void admit(HttpConnection::Socket socket, Lane& lane) {
        struct HandedOver {
            Impl& impl;
            ~HandedOver() { impl.handedOver(); }
        } handedOver{*this};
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
        if (!tls) return HttpConnection::serve(std::move(socket), lane, nullptr, std::move(*ticket), std::move(text));
        awaitHello(std::make_shared<Unopened>(std::move(socket), std::move(*ticket), std::move(text)), lane);
    }

    // The caller's first byte, within the handshake deadline; then the connection is made and its
    // handshake has a deadline of its own.
    void awaitHello(const std::shared_ptr<Unopened>& waiting, Lane& lane) {
        lane.waitingOpened(waiting);
        waiting->ended = [&lane](Unopened* gone) { lane.waitingEnded(gone); };
        // At the overall cap it may give way to a new connection: it closes on its lane.
        waiting->ticket.whenToGiveWay(
            [weak = std::weak_ptr<Unopened>(waiting), lane = waiting->socket.get_executor()] {
                net::post(lane, [weak] {
                    if (const auto gone = weak.lock()) gone->close();
                });
            },
            waiting->socket.native_handle());
        // A service that began to stop after this socket was accepted may have told its
        // connections already: this one closes at once.
        if (stopping()) return waiting->close();
        waiting->deadline.expires_after(owned.handshakeDeadline);
        waiting->deadline.async_wait([waiting](const boost::system::error_code& error) {
            if (!error) waiting->close();
        });
        waiting->socket.async_wait(tcp::socket::wait_read, [this, &lane, waiting](const boost::system::error_code& error) {
            waiting->deadline.cancel();
            // A caller that leaves without a byte is not worth a TLS state either. (A readiness
            // that finds nothing is left to the handshake to wait on.)
            char byte = 0;
            boost::system::error_code peeked;
            waiting->socket.non_blocking(true, peeked);
            const std::size_t got = waiting->socket.receive(net::buffer(&byte, 1), tcp::socket::message_peek, peeked);
            if (error || stopping() || (got == 0 && peeked != net::error::would_block)) return waiting->close();
            // Made into a connection (which counts as one at once) before this waiting one ends.
            HttpConnection::serve(std::move(waiting->socket), lane, &*tls, std::move(waiting->ticket),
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
    impl.lanes.clear();
    for (std::size_t i = 0; i < impl.threads->laneCount(); ++i) impl.lanes.push_back(std::make_unique<Impl::Lane>(impl));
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
    impl.refusalLines = std::make_unique<net::steady_timer>(impl.threads->listener());
    net::post(impl.acceptor->get_executor(), [&impl] {
        impl.accept();
        impl.logRefusals();
    });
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
        const auto cutAt = std::chrono::steady_clock::now() + impl.owned.stopDeadline;
        impl.closing = true;
        // The listener closes on its own thread; then every connection is told, and those with a
        // request under way answer it before they close.
        std::promise<void> listenerClosed;
        net::post(impl.acceptor->get_executor(), [&impl, &listenerClosed] {
            boost::system::error_code ignored;
            impl.acceptor->close(ignored);
            impl.acceptRetry->cancel();
            impl.refusalLines->cancel();
            listenerClosed.set_value();
        });
        listenerClosed.get_future().wait();
        impl.tellConnections([](HttpConnection& connection) { connection.stop(); });
        std::unique_lock endedLock(impl.endedMutex);
        const bool ended = impl.connectionsEnded.wait_until(endedLock, cutAt, [&impl] { return impl.open.load() == 0; });
        endedLock.unlock();
        // Past the deadline, what is still under way is cut: an answer still being written, a
        // request still coming in, one whose work still runs (its answer will go nowhere).
        if (!ended) {
            ServiceLog::line("stop: " + std::to_string(impl.open.load()) +
                             " connections still open at the stop's deadline are cut");
            impl.tellConnections([](HttpConnection& connection) { connection.cut(); });
            impl.threads->settle(std::chrono::steady_clock::now() + cutTime);
        }
        impl.caps.logRefusals(true);
        // Work still running past the deadline is not waited for, nor a lane stuck in a step: their
        // threads end with them, when the service is destroyed, or with the process.
        const auto left = impl.threads->stop(std::max(cutAt, std::chrono::steady_clock::now()));
        if (left) {
            ServiceLog::line("stop: " + std::to_string(left.lanes) + " of the lanes and " +
                             std::to_string(left.poolThreads) +
                             " of the pool threads still busy at the stop's deadline are left to end on their own");
        }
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
