// One connection of an HttpService, from its acceptance to its close, on one of the service's
// lanes: its steps run one at a time, on the thread that serves the lane. It never waits on a
// thread: every read and write is asynchronous. A request's handler runs on the lane when its route
// answers at once, on one of the service's pools otherwise (as does the work a handler hands over),
// and the answer is written on the lane when it is made (HttpServingThreads).
//
// Requests are read one at a time with Beast's parser into a buffer of bounded size, so pipelined
// requests wait in the buffer and the socket until those before them are answered, and are
// answered in order. A header is bounded in bytes and fields; a body by the limit its route
// states, checked against the stated length before a byte of it is read, and a large body by the
// service's budget of queued bytes as its bytes come (ByteBudget: at the budget's end, a body that
// stopped coming, or comes slower than a floor rate, gives way to one that is coming; the body's
// arrival and its memory are ArrivingBody's). The TLS handshake, each request (a deadline that
// grows with its body's bytes, within a cap) and the wait for the next request each have a
// deadline, and
// an answer being written one for its progress (each step that sends bytes moves it on). Past a
// request's, the caller is answered 408 and the connection closes; past any other, it closes. An
// answer is written as its head and its body beside it: a shared body (a published file) from its
// one copy, whoever else is sending it.
//
// An answer that ends the connection (a refusal whose body was not read, a caller that asked for
// it, a service that stops) is followed by a bounded lingering close, so the caller reads the
// answer rather than a reset.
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
