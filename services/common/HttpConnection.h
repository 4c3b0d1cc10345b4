// One connection of an HttpService, from its acceptance to its close, on one of the service's
// lanes, and what it needs of its service (HttpConnectionHost). serve() makes the session for its
// transport (PlainHttpSession, TLSHttpSession), which read its requests one at a time
// (RequestArrival), hand each to its handling (RequestHandling) and write its answers in order
// (AnswerWriter); the deadlines and the lingering close are HttpSession's.
#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/ByteBudget.h"
#include "services/common/ConnectionCaps.h"
#include "services/common/HttpService.h"
#include "services/common/HttpServingThreads.h"

namespace gw::services {

class HttpConnection;

// What a connection needs of its service.
class HttpConnectionHost {
public:
    struct Route {
        // Where the handler runs: on the lane, or on the pool for the work that waits (within the
        // caller's share) or for the health checks. Only a handler's handed-over work runs on the
        // store pool (HttpReply::waitingForStore).
        enum class Runs { lane, waitingPool, storePool, healthPool };

        const HttpService::Handler* handler = nullptr;  // none: no route
        std::optional<std::size_t> bodyLimit;           // none: the route takes no body
        std::string_view logName = "-";                 // what the log line names
        Runs runs = Runs::waitingPool;
    };

    explicit HttpConnectionHost(const HttpService::Settings& settings) : settings(settings) {}
    virtual ~HttpConnectionHost() = default;

    virtual Route route(std::string_view method, std::string_view path) const = 0;
    // The answer the service makes itself for a status (404, 411, 413, 431, 500...).
    virtual HttpAnswer errorAnswer(int status) const = 0;
    // Runs `work` on the pool `runs` names (not `lane`), in time or late, then `then` on `lane`;
    // false, and nothing runs, when the caller already has its share of the waiting pool in flight
    // (HttpServingThreads).
    virtual bool runWaiting(Route::Runs runs, std::string_view caller, HttpServingThreads::Turn work,
                            std::function<void()> then,
                            const HttpServingThreads::Executor& lane) = 0;
    // The budget of bytes queued in request bodies and answers.
    virtual ByteBudget& queuedBytes() = 0;
    // True once the service stops: answers close their connections.
    virtual bool stopping() const = 0;
    // Each connection, as it opens and as it ends.
    virtual void opened(const std::shared_ptr<HttpConnection>& connection, const std::string& caller) = 0;
    virtual void closed(HttpConnection* connection) = 0;
    const HttpService::Settings& settings;
};

class HttpConnection {
public:
    // An accepted socket, on the lane it lives on.
    using Socket = boost::asio::basic_stream_socket<boost::asio::ip::tcp, HttpServingThreads::Executor>;

    // Serves an accepted connection from `peer` (its address) until it closes (`tls` null: plain
    // HTTP). The ticket is given back when it closes.
    static void serve(Socket socket, HttpConnectionHost& host,
                      boost::asio::ssl::context* tls, ConnectionCaps::Ticket ticket, std::string peer);

    virtual ~HttpConnection() = default;
    // From any thread: a connection that waits for a request (or a handshake) closes; one whose
    // request is under way answers it, with "Connection: close", then closes.
    virtual void stop() = 0;
    // From any thread: the connection closes, whatever is under way (a stop that has waited long
    // enough cuts what is still being written).
    virtual void cut() = 0;
};

}  // namespace gw::services
