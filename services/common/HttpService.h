// HTTP/1.1 serving for the services, on Boost.Beast over Boost.Asio: TLS (asio::ssl on OpenSSL 3)
// from a certificate file and a 0600 key file, or plain HTTP behind a reverse proxy the
// configuration names.
//
// A fixed number of threads serves every connection, however many there are and however slowly
// they send (HttpServingThreads). The connections are shared out among `ioThreads` lanes, each
// served by one thread that never waits on anything outside: the routes that answer from memory
// (/healthz, files, pages, answers a handler finds in its cache) are answered there at once. The
// work that waits runs on pools of threads of its own, by what it waits for, and its answer is
// written on the connection's lane when it ends:
//   - the waiting pool (`workers`): every other route's handler, and the work a handler hands over
//     that waits on this service's own store and processors (a problem report, a grant);
//   - the store pool (`storeWorkers`): work that waits for the store alone, and briefly (a cached
//     answer's bookkeeping), so that it is never behind the longer work of the waiting pool;
//   - none at all for work that waits on a server elsewhere (an RDAP lookup): its handler answers
//     later (HttpReply::later), and the wait is an event loop's, holding no thread; so however
//     long other servers take, and however many of them hang, they hold none of the threads that
//     work waiting only on the store needs, and the handler bounds what each server may hold.
// A caller holds at most `threadsPerCaller` of a pool's threads (of the store pool's, at most
// half), and has at most `waitingPerCaller` requests in flight on it; one beyond that is answered
// 503 at once. A request whose turn on a pool has not come within `turnDeadline` is
// answered 503 without running, and one whose caller has left (closed or reset its connection) is
// dropped when its turn comes, so a crowd of callers that gave up leaves no work behind it. Each
// connection (HttpConnection) answers its requests in the order they came, pipelined or not, and
// is bounded:
//   - a header limit, in bytes and in fields (431 beyond either);
//   - every route states its body limit, and a body is bounded before a byte of it is read: a POST
//     (or a DELETE on a route that takes one) without a Content-Length (chunked) is refused with
//     411, one above its route's limit with 413; a route that takes no body, and a path with no
//     route, refuse any body without reading it;
//   - deadlines: a TLS connection's first byte and then its handshake, the request (its head within
//     `requestDeadline` of its first byte, then one second more for every `bodyFloorRate` bytes of
//     its body that come, within `requestDeadlineCap` in all, however the bytes trickle in; past it
//     the caller is answered 408: ArrivingBody), the wait for the next request on a kept-alive
//     connection, and progress in writing an answer
//     (a caller that reads steadily gets all of it, however slowly). A TLS connection has no TLS
//     state until its caller sends a byte, so connections that send nothing cost the lanes next
//     to no work and delay no caller that sends;
//   - memory: a request body larger than a read, and a large answer of its own, wait only within
//     a budget of queued bytes for the whole service and each caller's part of it (ByteBudget); a
//     shared answer (a published file) is sent from its one copy and never copied for a
//     connection. A body is read into the connection's own buffer, which is bounded and counted
//     among the connection's memory, and from it into a string that grows by doubling, never past
//     the length its header states; the budget counts that string's memory as the bytes come,
//     never the stated length itself: a body whose caller sends nothing holds nothing. While a
//     body is coming, the budget keeps room for the rest of what it states, but only for what it
//     can still bring before its deadline at its pace, so that bodies that are coming seldom wait
//     halfway for one another and slow ones keep no room they will never use; a body that
//     outgrows that room asks for more as it did to begin. That room counts in the caller's part
//     as the bytes that came do: a caller cannot hold the budget with room kept for bodies it
//     barely sends. A body begins (or begins again, after it stalled) only once that room is
//     there, in the budget and in its caller's part, its bytes waiting unread until then (503 when
//     the bytes that came have no room in the part beside those its caller's other bodies hold),
//     and the bodies that wait are served by caller, the caller holding least first, so a fresh
//     caller never waits behind a crowd that keeps coming back. A body that has stopped coming
//     (none of its bytes came for a moment) or comes slower than a floor rate (1 KiB/s, judged
//     over a few seconds) counts as stalled: the room kept for it goes back to the budget once
//     another body needs room; when that is not enough, stalled bodies give way, the one stalled
//     the longest first (answered 408, as if their deadline had passed), as quiet connections do
//     at the connection cap; and when even that is not enough, the slowest of the bodies still
//     coming that could not end within a few seconds at their pace. A body about to end, and one
//     whose request is at work, never gives way. What a flood of connections held goes back to the system after it, a page at a time,
//     through the programs' allocator (services/allocator), never in one pause that lanes would
//     wait on.
// Connections beyond the caps (overall, and from one peer address, an IPv6 peer by its /64) are
// closed as they come (ConnectionCaps), except that at the overall cap a connection that is quiet
// gives way to the new one: one that has sent nothing of a request (it waits for one, or its TLS
// handshake has not begun or has stalled a moment), or whose request has stopped coming or comes
// below the floor rate. A request that is coming is at work, and so is one being worked on or
// answered: only connections at work hold the table. The connections that gave way are counted in
// the log, a line a minute at most. Of the longest quiet (a few in each lane), the one whose
// caller holds the most connections gives way, that caller's longest quiet first, so a crowd from
// many addresses makes room out of its own connections before those of a caller with one or two
// (still in its handshake, say). A new caller that holds none takes such a place whoever holds it;
// one that holds some only from a caller holding at least two more, so a crowd whose callers hold
// about as many each is refused at the cap rather than closing its own connections in turn, and
// the connections still closing as they give way have room of their own above the cap, with more
// kept for callers that hold none. A connection whose request is being worked on or answered never
// gives way. The listener accepts only while few sockets
// (ConnectionCaps::accepting) wait to be admitted on their lanes: beyond that, new connections
// wait in the system's queue, not among the process's open files.
//
// Each request leaves one log line (method, route, status, time from its header to its answer),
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
//      give way (makeRoom), which takes the lane tables' locks below one at a time.
//   3. A lane's table (one per lane: its connections, quiet or working, and those not yet made):
//      its own lane's thread takes it a step or two each request, other threads only to find one
//      to give way, to list them all at a stop, or to forget one that ended there. Nothing else is
//      taken under it, nothing is posted or logged, and only weak references leave it.
//   4. Leaves, under which no other lock is taken: the pools' (HttpServingThreads), the byte
//      budget's, the count of open connections for the stop to wait on.
// A connection's end (the destruction of HttpConnection, or of a TLS connection not yet made)
// takes its lane table's lock, then the caps' (its ticket) and the budget's (its shares). So no
// reference that can be a connection's last is let go while any of 2 to 4 is held: under them only
// weak references are taken or copied, a strong one is made from them once the lock is let go (the
// connection picked to give way is told after ConnectionCaps::admit returns), and the work a pool
// drops or finishes is let go outside the pool's lock. Locks 2 and 3 are taken as TableLocks: a
// connection that ends, or a strong reference made from a table, on a thread that holds one fails
// at once, in every build, whether or not that reference was the last.
//
// Why the room a body holds is counted by what it can still bring at its pace, rather than a small
// part of each body kept in memory and the rest spooled to a temporary file: the handler reads a
// body whole from memory, so a spooled body would come back into memory whole, under the same
// budget, and its file writes (which can wait) would run on the lanes; and a disk bound in the
// state folder would be one more shared budget for a crowd to fill, with the same questions of
// who gives way. Counted by its pace, a body just above the floor keeps a few seconds' worth of
// room, the bytes it really holds stay bounded by its deadline, and under pressure the slowest
// give way to a body that waits.
//
// Why a stalled body gives way rather than going to disk past the budget: the bytes a stalled
// body holds are ones its caller chose not to finish, and a caller that stalls many of them holds
// what others need only until others need it. Bodies on disk would trade the memory bound for a
// disk bound in the state folder, put file writes (which can wait) on the lanes, and still have to
// come back into memory whole for their handler, under the same budget; and the bodies that are
// coming would still wait behind the stalled ones.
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
        // over all connections (a shared answer, such as a published file, is not counted).
        // Beyond it, such an answer is refused with 503, and a body waits to begin until bodies
        // that stopped coming have given way to it (or its deadline passes). A body counts the
        // memory its bytes take as they come, never the length it states, and while it comes the
        // room kept for the rest of it; one caller (HttpRequest::caller) holds at most
        // `queuedBytesPerCaller` of it at once, room kept included (0: an eighth): its body waits
        // for room in its part, and is answered 503 when the bytes that came have none.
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
