// A request as it comes in on one connection (HttpSession): its bytes as Beast's parser takes them
// from the connection's buffer (bounded, and counted among the connection's memory), the judgement
// of its head (route, header bounds, the route's body limit against the stated length before a
// byte of the body is read), its deadline and its large body's room in the byte budget
// (ArrivingBody), the request its handler reads, and its log line. It does no I/O: its session
// reads into its buffer and tells it what came.
//
// A head beyond `headerBytes` or `headerFields` is refused with 431. Every route states its body
// limit, and a body is judged before a byte of it is read: one without a Content-Length (chunked)
// is refused with 411, one above its route's limit with 413; a route that takes no body, and a
// path with no route, refuse any body without reading it. Requests are read one at a time, so
// pipelined ones wait in the buffer and the socket until those before them are answered. Used on the connection's lane, and by the pool that handles its
// request while the lane leaves it alone.
#pragma once

#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "services/common/ArrivingBody.h"
#include "services/common/GrowingStringBody.h"
#include "services/common/HttpConnection.h"
#include "services/common/HttpService.h"

namespace gw::services {

class RequestArrival {
public:
    using Clock = std::chrono::steady_clock;
    using Parser = boost::beast::http::request_parser<GrowingStringBody>;
    using Request = Parser::value_type;

    // What one read asks of the socket: little while a connection waits for a request (an idle
    // connection keeps a small buffer), more while a request comes or the connection drains.
    static constexpr std::size_t firstRead = 2 * 1024;
    static constexpr std::size_t readChunk = 16 * 1024;

    // `caller`: as the connection's own address names it; `fromProxy`: the connection comes from
    // the reverse proxy, whose header then names the caller.
    RequestArrival(HttpConnectionHost& host, std::string caller, bool fromProxy);

    boost::beast::flat_buffer& buffer() { return buffer_; }
    // The next request may begin: the last one's parser and body go.
    void clear();
    // While the connection idles, a large request (or a pipelined burst) is not kept in memory.
    void shrinkWhileIdle();
    // The request's first bytes came, `bytes` of them, at `at`.
    void began(std::size_t bytes, Clock::time_point at) { body_.began(bytes, at); }
    // More of its bytes came from the socket, head or body.
    void came(std::size_t bytes) { body_.came(bytes); }
    // Its head is to be read, from the bytes the buffer holds on.
    void readHead();
    // The request's deadline, as its bytes made it.
    Clock::time_point deadline() const { return body_.deadline(); }

    enum class Stage { head, body };
    // What feeding the parser the buffer's bytes came to: it needs more bytes (and the buffer has
    // `readRoom()` for them), the head or the whole request is read, or the request is refused
    // (`error` says why).
    enum class Parsed { needMore, headRead, whole, failed };
    Parsed parseBuffered(Stage stage, boost::beast::error_code& error);
    std::size_t readRoom() const;
    // The caller ended its side: what was begun is cut short, or ends here (a request without a
    // stated length).
    Parsed endOfStream(Stage stage, boost::beast::error_code& error);

    // What the head read says comes next: a refusal, its handling (no body, or the whole body is
    // here), or its body, for which the caller may wait to be told to go on (100-continue). A body
    // larger than a read is counted in the budget as its bytes come (openBudget, countBody).
    struct HeadVerdict {
        enum class Next { refuse, handle, readBody } next = Next::handle;
        int status = 0;             // refuse: the status
        bool closeAfter = true;     // refuse: the connection closes after it
        bool counted = false;       // readBody: its body is counted in the budget
        bool continueFirst = false;  // readBody: "100 Continue" goes first
    };
    HeadVerdict judgeHead();
    // The body's room in the budget: `toldToGo` when a caller holding less needs it, `roomCame`
    // when the bytes it waited for are counted (both called from any thread).
    void openBudget(std::function<void()> toldToGo, std::function<void()> roomCame);
    // The interim answer that tells the caller to send its body, kept until it is written.
    const boost::beast::http::response<boost::beast::http::empty_body>& continueAnswer();
    void continueWritten() { continueAnswer_.reset(); }
    // A large body's bytes are counted as they come, before the parser takes them from the buffer
    // into the body: what came, and what its caller sent that waits in the socket `descriptor`
    // (what it earns).
    ArrivingBody::Room countBody(int descriptor);
    ArrivingBody& body() { return body_; }
    // Of the request's body, what it states that is still to come (0: no body, or none stated).
    std::size_t bodyRest() const;
    // Its bytes and its room in the budget go back.
    void dropBody();

    // The status a request that could not be read is refused with, or none: the connection just
    // closes. `timedOut`: its deadline passed.
    std::optional<int> refusalFor(const boost::beast::error_code& error, bool timedOut);

    bool headDone() const { return parser_ && parser_->is_header_done(); }
    const Request& request() const { return parser_->get(); }
    const HttpConnectionHost::Route& route() const { return route_; }
    // The request as its handler reads it (valid while the parser holds it).
    HttpRequest view() const;
    // Who sent it (HttpRequest::caller); the connection's own caller before its head is read.
    std::string caller() const;

    // What the request's log line will say of it (a literal, or a store's message), and the line:
    // method and route as the log names them (a method of the usual set and a known route, never
    // the caller's text) and the time from its head to its answer.
    void note(std::string text) { note_ = std::move(text); }
    bool noted() const { return !note_.empty(); }
    void log(int status);

private:
    HttpConnectionHost& host_;
    const HttpService::Settings& settings_;
    const std::string caller_;
    const bool fromProxy_;
    boost::beast::flat_buffer buffer_;
    std::optional<Parser> parser_;
    HttpConnectionHost::Route route_;
    ArrivingBody body_;
    std::optional<boost::beast::http::response<boost::beast::http::empty_body>> continueAnswer_;
    Clock::time_point headAt_{};
    std::string note_;
};

}  // namespace gw::services
