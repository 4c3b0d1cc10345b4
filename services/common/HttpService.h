// HTTP/1.1 serving for the services, on Boost.Beast over Boost.Asio: TLS (asio::ssl on OpenSSL 3)
// from a certificate file and a 0600 key file, or plain HTTP behind a reverse proxy the
// configuration names. Routes are set before start(); each states its body limit and where its
// handler runs.
//
// Threads: a fixed number serve every connection, however many there are and however slowly they
// send (HttpServingThreads.h). The connections are shared out among `ioThreads` lanes, whose
// threads never wait on anything outside; the routes that answer from memory (/healthz, files,
// pages, cached answers) run there. Handlers that wait run on pools of their own (`workers`, and
// `storeWorkers` for work that waits on the store alone), each caller within its share, and a
// handler that waits on a server elsewhere answers later (HttpReply::later), holding no thread.
// The health function runs on two threads of its own. This class's own functions are called from
// the program's thread; handlers run on the lanes and the pools, at the same time.
//
// Where each rule is told:
//   - a connection: its requests read one at a time and answered in order, its bounds and
//     deadlines, its lingering close: HttpConnection.h and the classes it names;
//   - a request's deadline, which grows with its body's bytes (the floor rate): ArrivingBody.h;
//   - the memory of bodies and answers: ByteBudget.h; the caps on connections: ConnectionCaps.h;
//     who gives way when either is short: GiveWayOrder.h;
//   - the pools and the callers' shares of them: HttpServingThreads.h;
//   - TLS: no TLS state until the caller's first byte (HttpService.cpp), OpenSSL's steps bounded
//     (TLSStream.h).
//
// Each request leaves one log line (method, route, status, time from its head to its answer),
// never the caller, the body or the caller's own words (a method outside the usual set is logged
// as "other"); a handler's exception becomes a 500 whose line names the exception's kind, and a
// store error (DatabaseError: the store failed or did not answer in time) a 503 whose line gives
// the store's message.
// GET /healthz answers {"ok": true} while the health function says so, 503 with {"ok": false}
// otherwise, with the members the service states beside "ok". The health function may look at the
// store: it runs on two threads of its own, never on a lane nor behind the requests' work, so one
// that answers its last verdict while a check runs (StoreHealth) keeps answering while one of the
// two waits for a check.
//
// stop() is graceful within a bound: the listener closes, waiting connections close, requests in
// progress are answered (with "Connection: close") for up to `stopDeadline`; past it, whatever is
// still under way is cut (an answer still being written, a request still coming in; the log
// counts them), and the stop ends at most half a second later. Work still running on the pools
// past it is not waited for, nor a lane stuck in a step (a handler that never returns): the log
// names what was left, it ends on its own, and the service's destruction waits for it. A process
// that stops for good does not wait: its own bound ends it (ShutdownSignal).
//
// Locks, in the order they may be taken (one taken later never waits for one taken earlier):
//   1. The stop's (stopMutex): held for a whole stop, which takes any of those below.
//   2. The caps' (ConnectionCaps): counting; and at the overall cap, the choice of a connection to
//      give way (GiveWayOrder), which is told once the lock is let go.
//   3. A lane's table (one per lane: its connections, and those not yet made): its own lane's
//      thread takes it as a connection opens, other threads only to list them all at a stop, or
//      to forget one that ended there. Nothing else is taken under it, nothing is posted or
//      logged, and only weak references leave it.
//   4. Leaves, under which no other lock is taken: the pools' (HttpServingThreads), the byte
//      budget's, the count of open connections for the stop to wait on.
// A connection's end (the destruction of its HttpSession, or of a TLS connection not yet made)
// takes its lane table's lock, then the caps' (its ticket) and the budget's (its shares). So no
// reference that can be a connection's last is let go while any of 2 to 4 is held: under them only
// weak references are taken or copied, a strong one is made from them once the lock is let go (the
// connection picked to give way is told after ConnectionCaps::admit returns), and the work a pool
// drops or finishes is let go outside the pool's lock. Locks 2 and 3 are taken as TableLocks: a
// connection that ends, or a strong reference made from a table, on a thread that holds one fails
// at once, in every build, whether or not that reference was the last.
//
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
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
    // The caller (CallerAddress): the client's address as this service sees it, an IPv6 client by
    // its /64; on a connection from the reverse proxy, the address its header names.
    std::string caller;
    // The first value of a request header (names ignore case), or nothing.
    std::function<std::optional<std::string>(std::string_view)> header;
};

struct HttpAnswer {
    int status = 200;
    std::string_view contentType = "application/json";  // a literal
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // In place of `body`: bytes that every answer sending them shares (a published file), sent
    // from where they are and never copied for a connection.
    std::shared_ptr<const std::string> sharedBody = nullptr;
    // What the request's log line says of it (a literal naming no value of the request), if
    // anything: why a 503 was answered, say.
    std::string_view note = {};

    static HttpAnswer json(int status, std::string body, std::string_view note = {}) {
        return {status, "application/json", std::move(body), {}, nullptr, note};
    }
    static HttpAnswer shared(int status, std::string_view contentType, std::shared_ptr<const std::string> body,
                             std::vector<std::pair<std::string, std::string>> headers = {}) {
        return {status, contentType, {}, std::move(headers), std::move(body)};
    }
};

// What a handler gives: its answer; or the work that waits on the store, which the service runs on
// the pool for what it waits on and whose answer it then sends; or, for what waits on something
// that holds no thread while it waits (a lookup from a server elsewhere, on an event loop), an
// answer it gives later (HttpReply::later). The work reads the same request, which lives until the
// answer is made, and gives the answer or in its turn what follows: the work for another pool, or
// an answer given later. Work for the pool it is on runs at once on the same thread.
struct HttpReply {
    using Work = std::function<HttpReply(const HttpRequest&)>;
    enum class Pool {
        waiting,  // the store and this service's own work
        store,    // the store alone, and briefly (a cached answer's bookkeeping)
    };

    // How a handler gives its reply later: from any thread, once (a second call does nothing).
    // The reply is carried on on the connection's lane as a handler's is: its answer written, or
    // its work run on its pool. The connection and its request are kept until then (whoever holds
    // an Answer lets it go before the service is destroyed), and no thread waits for it meanwhile.
    // One let go without being called answers 503. A reply given once the connection has gone
    // (cut at a stop, whose bound holds whether or not the answer comes) is dropped.
    class Answer {
    public:
        // The service's side: the connection that waits.
        class Waiting {
        public:
            virtual ~Waiting() = default;
            virtual void give(HttpReply reply) = 0;
            virtual bool callerLeft() const = 0;
        };
        explicit Answer(std::shared_ptr<Waiting> waiting) : waiting_(std::move(waiting)) {}
        void operator()(HttpReply reply) const { waiting_->give(std::move(reply)); }
        // Whether the caller has left (closed or reset its connection): an answer for it would
        // reach nobody, and work for it need not be done. Reads only the socket's state.
        bool callerLeft() const { return waiting_->callerLeft(); }

    private:
        std::shared_ptr<Waiting> waiting_;
    };
    // Called on the connection's lane, once, with the request and the Answer to give: it starts
    // what will answer and returns at once. The request stays valid until the answer is given.
    using Later = std::function<void(const HttpRequest&, Answer)>;

    HttpReply(HttpAnswer answer) : answer(std::move(answer)) {}
    static HttpReply waiting(Work work) { return on(Pool::waiting, std::move(work)); }
    static HttpReply waitingForStore(Work work) { return on(Pool::store, std::move(work)); }
    static HttpReply later(Later start) {
        HttpReply reply;
        reply.start = std::move(start);
        return reply;
    }

    std::optional<HttpAnswer> answer;  // none: the work gives it, or it comes later
    Work work;
    Pool pool = Pool::waiting;  // where the work runs
    Later start;                // an answer given later: what starts it

private:
    HttpReply() = default;
    static HttpReply on(Pool pool, Work work) {
        HttpReply reply;
        reply.work = std::move(work);
        reply.pool = pool;
        return reply;
    }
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
        // Plain HTTP only: the header by which the reverse proxy names the client. It is believed
        // only on a connection from one of the proxy's addresses, only its last value (the one the
        // proxy wrote), and only when that is an IP address; otherwise the connection's own
        // address names the caller.
        std::optional<std::string> callerHeader;
        std::vector<std::string> proxyAddresses = {"127.0.0.1", "::1"};
        // Threads for the work that waits; how many of them one caller may hold at once (0: a
        // quarter, at least one); and how many of its requests may be there at once, running or
        // queued behind its own (0: as many as there are threads, at least 16), beyond which one
        // is answered 503 at once.
        std::size_t workers = 16;
        std::size_t threadsPerCaller = 0;
        std::size_t waitingPerCaller = 0;
        // Threads for the work that waits for the store alone (HttpReply::waitingForStore), shared
        // among callers as above, except that one caller holds at most half of them.
        std::size_t storeWorkers = 4;
        // The longest a request waits for its turn on a pool: past it, it is answered 503 without
        // running. One whose caller has closed the connection is dropped when its turn comes.
        std::chrono::milliseconds turnDeadline{5'000};
        // Lanes, each with a thread of its own (0: one per processor this process may run on, at
        // most 4).
        std::size_t ioThreads = 0;
        // Connections open at once, overall and from one caller: a peer address, an IPv6 peer by
        // its /64 (behind a reverse proxy, the proxy's).
        std::size_t connectionLimit = 4096;
        std::size_t connectionsPerCaller = 64;
        std::size_t headerBytes = 16 * 1024;
        std::size_t headerFields = 100;
        std::chrono::milliseconds handshakeDeadline{5'000};
        // A request's head has `requestDeadline` from its first byte; its body one second more for
        // every `bodyFloorRate` bytes that come (0: none), within `requestDeadlineCap` from its
        // first byte in all.
        std::chrono::milliseconds requestDeadline{10'000};
        std::size_t bodyFloorRate = 500;
        std::chrono::milliseconds requestDeadlineCap{120'000};
        std::chrono::milliseconds idleDeadline{5'000};
        // The longest an answer being written may go without the caller taking a byte of it.
        std::chrono::milliseconds writeDeadline{10'000};
        // Bytes waiting in request bodies larger than a read and in large answers of their own,
        // over all connections (a shared answer, such as a published file, is not counted), and
        // the most one caller (HttpRequest::caller) holds of them at once (0: an eighth): how they
        // are counted and shared, ByteBudget.h.
        std::size_t queuedBytes = 64 * 1024 * 1024;
        std::size_t queuedBytesPerCaller = 0;
        std::size_t keepAliveRequests = 10'000;
        // How long a stop waits for the answers under way before it cuts them.
        std::chrono::milliseconds stopDeadline{4'000};
    };
    using Handler = std::function<HttpReply(const HttpRequest&)>;
    // Where a route's handler runs: on the waiting pool (any handler that may touch the store; one
    // that must ask another server hands that over in its reply), or at once on the connection's
    // lane (one that answers from memory, or hands over the work that waits in its reply).
    enum class Runs { waiting, atOnce };

    // Throws ConfigurationError when the TLS files are refused, or when the process may not open
    // enough files for the connection cap (its soft limit is raised towards the hard one first).
    explicit HttpService(Settings settings);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Routes, before start(). A path is matched exactly.
    void get(const std::string& path, Handler handler, Runs runs = Runs::waiting);
    void post(const std::string& path, std::size_t bodyLimit, Handler handler, Runs runs = Runs::waiting);
    // Every path that begins with `prefix` (which ends in "/") and goes on for 1 to `tailLimit`
    // more characters, for GET, POST and DELETE; POST and DELETE bodies are bounded by bodyLimit
    // as above. The handler judges the method and the rest of the path. Its log lines name the
    // prefix followed by "*", never the rest.
    void prefix(const std::string& prefix, std::size_t tailLimit, std::size_t bodyLimit, Handler handler,
                Runs runs = Runs::waiting);
    // The body of answers the service makes itself (404, 411, 413, 431, 500...).
    void setErrorBody(std::function<HttpAnswer(int status)> errorBody);
    void setHealth(std::function<HttpHealth()> health);
    // Members /healthz states beside "ok", as JSON member text ("\"isolation\":\"bubblewrap\"").
    void setHealthDetails(std::string members);

    // Binds and starts serving on threads of its own; answers the port. Throws ConfigurationError
    // when the address cannot be bound.
    int start();
    // Graceful and idempotent; waits for the requests in progress up to the stop's deadline, then
    // cuts what is still under way.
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
