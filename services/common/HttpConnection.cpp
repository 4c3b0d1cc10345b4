#include "services/common/HttpConnection.h"

#include <cxxabi.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>

#include <boost/asio/post.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/asio/ssl/error.hpp>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <typeinfo>
#include <utility>

#include "services/common/ArrivingBody.h"
#include "services/common/CallerAddress.h"
#include "services/common/Database.h"
#include "services/common/ServiceLog.h"
#include "services/common/TLSStream.h"
#include "services/common/TableLock.h"

namespace gw::services {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using Clock = std::chrono::steady_clock;
// An answer's status line and fields; its body goes beside them (Outgoing).
using Head = http::response<http::empty_body>;
using PlainStream = HttpConnection::Socket;
using TLSConnectionStream = TLSStream<PlainStream>;

// A closing connection reads (and drops) what the caller still sends for this long, so that its
// last answer is read rather than cut off by a reset.
constexpr std::chrono::seconds lingerTime{2};
// What one read asks of the socket: little while a connection waits for a request (an idle
// connection keeps a small buffer), more while it drains.
constexpr std::size_t firstRead = 2 * 1024;
constexpr std::size_t readChunk = 16 * 1024;
// How often a body that waits for room in the budget looks again (for bodies whose finishing time
// has passed).
constexpr std::chrono::milliseconds roomLooks{250};

std::string typeName(const std::type_info& type) {
    int status = 0;
    char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
    std::string name = status == 0 && demangled ? demangled : type.name();
    std::free(demangled);
    return name;
}

// What the log says of a handler's exception: its kind, and for a store error the store's own
// message (which names no value). Nothing else of it: its text may hold what the caller sent.
std::string kindOf(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError& storeError) {
        return typeName(typeid(storeError)) + ": " + storeError.what();
    } catch (const std::exception& other) {
        return typeName(typeid(other));
    } catch (...) {
        return "an exception of no standard kind";
    }
}

bool storeFailed(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const DatabaseError&) {
        return true;
    } catch (...) {
        return false;
    }
}

// The caller the reverse proxy names: the last value of its header, which the proxy wrote (of
// several lines, the last; of a list "client, proxy", the last element), when that is an IP
// address. What comes before it is the client's to write, and names nobody.
template <class Fields>
std::optional<std::string> namedCaller(const Fields& fields, std::string_view header) {
    const auto [first, end] = fields.equal_range(beast::string_view(header.data(), header.size()));
    if (first == end) return std::nullopt;
    auto last = first;
    for (auto line = first; line != end; ++line) last = line;
    std::string_view value = last->value();
    if (const auto comma = value.rfind(','); comma != std::string_view::npos) value = value.substr(comma + 1);
    const auto start = value.find_first_not_of(" \t");
    if (start == std::string_view::npos) return std::nullopt;
    value = value.substr(start, value.find_last_not_of(" \t") - start + 1);
    return CallerAddress::callerOf(value);
}

// A request's method as the log names it: one of the usual methods, anything else (the caller's
// own word, in any case, of up to the header's size) as "other".
std::string_view loggedMethod(http::verb method) {
    switch (method) {
        case http::verb::get: return "GET";
        case http::verb::head: return "HEAD";
        case http::verb::post: return "POST";
        case http::verb::put: return "PUT";
        case http::verb::delete_: return "DELETE";
        case http::verb::options: return "OPTIONS";
        case http::verb::patch: return "PATCH";
        case http::verb::connect: return "CONNECT";
        case http::verb::trace: return "TRACE";
        default: return "other";
    }
}

template <class Stream>
class Connection final : public HttpConnection, public std::enable_shared_from_this<Connection<Stream>> {
public:
    static constexpr bool tls = std::is_same_v<Stream, TLSConnectionStream>;

    template <class... StreamArguments>
    Connection(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, std::string peer,
               StreamArguments&&... arguments)
        : host_(host),
          settings_(host.settings),
          ticket_(std::move(ticket)),
          peer_(std::move(peer)),
          caller_(ticket_.caller()),
          fromProxy_(settings_.callerHeader && CallerAddress::isAmong(peer_, settings_.proxyAddresses)),
          stream_(std::forward<StreamArguments>(arguments)...),
          timer_(stream_.get_executor()),
          buffer_(settings_.headerBytes + 8 * 1024),
          arriving_(settings_) {}

    ~Connection() override {
        TableLock::mayNotBeHeldFor("a connection ends");
        host_.closed(this);
    }

    auto executor() { return stream_.get_executor(); }

    // From its making: at the overall cap it may give way to a new connection (ConnectionCaps), the
    // news coming to its lane.
    void mayGiveWay() { ticket_.whenToGiveWay(toLane(&Connection::giveWayAtTheCap), lowest().native_handle()); }

    void begin() {
        if (host_.stopping()) return close();
        if constexpr (tls) {
            phase_ = Phase::handshake;
            // Its caller's hello is here: it counts as much as the opening did.
            ticket_.came(std::max<std::size_t>(1, settings_.bodyFloorRate), Clock::now());
            expiresAfter(settings_.handshakeDeadline);
            stream_.async_handshake([self = this->shared_from_this()](beast::error_code error, std::size_t) {
                if (error) return self->close();
                self->awaitRequest();
            });
        } else {
            awaitRequest();
        }
    }

    void cut() override {
        net::post(executor(), [self = this->shared_from_this()] {
            if (self->phase_ != Phase::closed) self->close();
        });
    }

    void stop() override {
        net::post(executor(), [self = this->shared_from_this()] {
            self->stopping_ = true;
            // Nothing is under way (a handshake, the wait for a request, a lingering close): the
            // wait ends now.
            if (self->phase_ == Phase::handshake || self->phase_ == Phase::idle ||
                self->phase_ == Phase::closing) {
                beast::error_code ignored;
                self->lowest().cancel(ignored);
            }
        });
    }

private:
    enum class Phase { handshake, idle, reading, handling, writing, closing, closed };

    PlainStream& lowest() {
        if constexpr (tls) return stream_.next_layer();
        else return stream_;
    }
    bool ending() const { return stopping_ || host_.stopping(); }

    // At the overall cap, a new connection took its place (GiveWayOrder): it closes, unless its
    // request came whole meanwhile (its ticket then lines it up again once it is answered).
    void giveWayAtTheCap() {
        if (phase_ == Phase::handshake || phase_ == Phase::idle || phase_ == Phase::reading) close();
    }

    // Waits for the first byte of the next request (unless it is here already).
    void awaitRequest() {
        parser_.reset();
        arriving_.drop();
        if (ending() || served_ >= settings_.keepAliveRequests) return finish();
        ticket_.awaiting();
        firstBytes_ = 0;
        if (buffer_.size() > 0) {
            arriving_.began(buffer_.size(), Clock::now());
            return readHeader();
        }
        // A large request (or a pipelined burst) is not kept in memory while the caller idles.
        if (buffer_.capacity() > readChunk) buffer_.shrink_to_fit();
        phase_ = Phase::idle;
        expiresAfter(settings_.idleDeadline);
        stream_.async_read_some(buffer_.prepare(firstRead),
                                [self = this->shared_from_this()](beast::error_code error, std::size_t read) {
                                    self->buffer_.commit(read);
                                    if (error || read == 0) return self->close();
                                    const auto now = Clock::now();
                                    self->arriving_.began(read, now);
                                    // Its ticket learns of them only if the request waits for more.
                                    self->firstBytes_ = read;
                                    self->firstAt_ = now;
                                    self->readHeader();
                                });
    }

    // From the request's first byte, a deadline holds for its header, and grows with its body's
    // bytes as they come (ArrivingBody).
    void readHeader() {
        phase_ = Phase::reading;
        headerAt_ = {};
        expireAt(arriving_.deadline());
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(settings_.headerBytes));
        // The route's limit is set once the header names the route; until then a stated length is
        // not judged by the parser (it is judged, and refused unread, in headerRead).
        parser_->body_limit(boost::none);
        parse(Stage::header);
    }

    enum class Stage { header, body };

    // Feeds Beast's parser what the buffer holds, and reads more only when the parser needs it:
    // a request that came whole in one read is parsed at once, with no further step on the lane.
    void parse(Stage stage) {
        if (stage == Stage::body && !countBody()) return;
        while (buffer_.size() > 0) {
            beast::error_code error;
            const std::size_t used = parser_->put(buffer_.data(), error);
            buffer_.consume(used);
            if (error == http::error::need_more) break;
            if (error) return readFailed(error);
            if (stage == Stage::header && parser_->is_header_done()) return headerRead();
            if (parser_->is_done()) return dispatch();
            if (used == 0) break;
        }
        const std::size_t room = std::min(readChunk, buffer_.max_size() - buffer_.size());
        if (room == 0) return readFailed(http::error::buffer_overflow);
        reportFirstBytes();
        stream_.async_read_some(buffer_.prepare(room), [self = this->shared_from_this(), stage](
                                                           beast::error_code error, std::size_t read) {
            self->buffer_.commit(read);
            // The deadline passed as these bytes came, or the body was told to go: the request is
            // answered 408 all the same.
            if (self->timedOut_ || self->arriving_.toldToGo()) return self->readFailed(net::error::timed_out);
            if (read > 0) {
                self->arriving_.came(read);
                self->ticket_.came(read, Clock::now(), self->bodyRest());
                if (stage == Stage::body) self->expireAt(self->arriving_.deadline());
            }
            if (error == net::error::eof || error == net::ssl::error::stream_truncated) {
                // The caller ended its side: what was begun is cut short.
                error = http::error::end_of_stream;
                if (self->parser_->got_some()) {
                    error = {};
                    self->parser_->put_eof(error);
                    if (!error) return stage == Stage::header ? self->headerRead() : self->dispatch();
                }
            }
            if (error) return self->readFailed(error);
            self->parse(stage);
        });
    }

    void headerRead() {
        headerAt_ = Clock::now();
        // What the buffer holds beyond the head is the body's.
        arriving_.headRead();
        const auto& request = parser_->get();
        std::size_t fields = 0;
        for (auto field = request.begin(); field != request.end(); ++field) ++fields;
        if (fields > settings_.headerFields) return refuse(431, true);
        const std::string_view target = request.target();
        route_ = host_.route(request.method_string(), target.substr(0, target.find('?')));
        const bool chunked = request.find(http::field::transfer_encoding) != request.end();
        const auto length = parser_->content_length();
        const bool statesBody = chunked || (length && *length > 0);
        if (!route_.handler) return refuse(404, statesBody);
        if (!route_.bodyLimit) return statesBody ? refuse(413, true) : dispatch();
        if (chunked || !length) return refuse(411, true);
        if (*length > *route_.bodyLimit) return refuse(413, true);
        if (parser_->is_done()) return dispatch();
        // A body larger than a read waits in memory until it is answered: only within the
        // service's budget of queued bytes and the caller's part of it, counted as its bytes come
        // (countBody), never for what the header merely states.
        if (*length > readChunk) {
            arriving_.open(host_.queuedBytes(), callerOf(request), *length, toLane(&Connection::bodyToldToGo),
                           toLane(&Connection::roomCame));
        }
        parser_->body_limit(*route_.bodyLimit);
        if (beast::iequals(request[http::field::expect], "100-continue")) {
            continueAnswer_.emplace(http::status::continue_, request.version());
            http::async_write(stream_, *continueAnswer_,
                              [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                  if (error) return self->close();
                                  self->readBody();
                              });
            return;
        }
        readBody();
    }

    void readBody() { parse(Stage::body); }

    // A large body's bytes are counted as they come, before the parser takes them from the read
    // buffer (the connection's own memory, bounded) into the body: its share grows by what came.
    // Its first bytes wait, unread, until the budget has room for the rest of it (bodies that
    // stopped coming give way for it); false while it waits (roomCame goes on) or once it is
    // refused.
    bool countBody() {
        const std::size_t came = parser_->get().body().size() + buffer_.size();
        switch (arriving_.count(came, arriving_.counted() ? came + socketHolds() : came)) {
            case ArrivingBody::Room::fits:
            case ArrivingBody::Room::taken: return true;
            case ArrivingBody::Room::waiting:
                // No read or write is under way to keep the connection: it keeps itself until the
                // wait ends (roomCame, giveWay, its deadline or its close).
                waitingSelf_ = this->shared_from_this();
                reportFirstBytes();
                // Bodies that stop coming meanwhile are looked for again, now and then.
                setTimerAt(std::min(deadline_, Clock::now() + roomLooks));
                return false;
            case ArrivingBody::Room::toldToGo: bodyGoes(true); return false;
            case ArrivingBody::Room::refused: break;
        }
        bodyRefused();
        return false;
    }

    // The bytes the body waited for are counted: the bytes read are taken on.
    void roomCame() {
        if (!arriving_.waitingForRoom() || phase_ != Phase::reading) return;
        arriving_.roomCame();
        waitingSelf_.reset();
        parse(Stage::body);
    }

    // A caller holding less needs the room this body holds (ByteBudget): it goes, answered 408 as
    // if its deadline had passed, and its memory goes at once. One that came whole meanwhile is at
    // work and stays.
    void bodyToldToGo() { bodyGoes(false); }
    void bodyGoes(bool counting) {
        if (phase_ != Phase::reading || !arriving_.counted() || arriving_.toldToGo()) return;
        arriving_.goes();
        note_ = "its body gave way to a caller holding less";
        // The read under way ends, and readFailed answers; none is under way while the bytes that
        // came are counted or wait for room.
        if (counting || arriving_.waitingForRoom()) return readFailed(net::error::timed_out);
        dropBody();
        beast::error_code ignored;
        lowest().cancel(ignored);
    }

    // What the budget tells a body it calls on the connection's lane, if the connection is still
    // there then.
    std::function<void()> toLane(void (Connection::*step)()) {
        return [weak = this->weak_from_this(), lane = executor(), step] {
            net::post(lane, [weak, step] {
                if (const auto self = weak.lock()) ((*self).*step)();
            });
        };
    }

    // The request's first bytes, once it waits for more: what its connection earns. (One that came
    // whole in its first read goes to work at once, and its ticket is spared a step under the caps'
    // lock that all lanes share.)
    void reportFirstBytes() {
        if (firstBytes_ == 0) return;
        ticket_.came(firstBytes_, firstAt_);
        firstBytes_ = 0;
    }

    // Of the request's body, what it states that is still to come (0: no body, or none stated).
    std::size_t bodyRest() const {
        if (!parser_ || !parser_->is_header_done()) return 0;
        const auto length = parser_->content_length();
        const std::size_t came = parser_->get().body().size() + buffer_.size();
        return length && *length > came ? static_cast<std::size_t>(*length - came) : 0;
    }

    // (Called from steps that hold the connection, as are the others that end a wait.)
    void dropBody() {
        waitingSelf_.reset();
        arriving_.drop();
        if (parser_) std::string().swap(parser_->get().body());
    }

    void bodyRefused() { refuse(503, true); }

    void readFailed(const beast::error_code& error) {
        if (headerAt_ == Clock::time_point{}) headerAt_ = Clock::now();
        if (error == http::error::header_limit || error == http::error::buffer_overflow)
            return refuse(431, true);
        if (error == http::error::body_limit) return refuse(413, true);
        // The request's deadline passed while it came in, or its body was told to go: the caller is
        // told so.
        if (timedOut_ || arriving_.toldToGo()) return refuse(408, true);
        if (error.category() == http::make_error_code(http::error::bad_method).category() &&
            error != http::error::end_of_stream && error != http::error::partial_message) {
            return refuse(400, true);
        }
        close();
    }

    // A route that answers at once has its handler run here, on the lane. Any other handler, and
    // the work such a handler hands over, runs on one of the service's pools as the caller's share
    // of it allows, and a caller beyond its share is answered 503 at once. The answer is written on
    // the lane.
    void dispatch() {
        ticket_.atWork();
        arriving_.cameWhole();
        phase_ = Phase::handling;
        deadline_ = Clock::time_point::max();
        request_.emplace(view());
        if (route_.runs != HttpConnectionHost::Route::Runs::lane) return wait(route_.runs, {});
        carryOn(handle([this] { return (*route_.handler)(*request_); }));
    }

    // On the lane: what a handler replied (or the work it handed over, or an answer given later)
    // is carried on: its answer written, its work handed to its pool, or its later answer started.
    void carryOn(HttpReply reply) {
        if (reply.start) return startLater(std::move(reply.start));
        if (!reply.answer) return wait(poolOf(reply), std::move(reply.work));
        made(std::move(*reply.answer));
        answer();
    }

    // What a handler that answers later holds: the connection (and with it the request), kept
    // until the answer is given; one let go unanswered answers 503. The answer goes to the lane.
    class LaterAnswer final : public HttpReply::Answer::Waiting {
    public:
        explicit LaterAnswer(std::shared_ptr<Connection> connection) : connection_(std::move(connection)) {}
        ~LaterAnswer() override {
            if (claim()) deliver(std::nullopt);
        }
        void give(HttpReply reply) override {
            if (claim()) deliver(std::move(reply));
        }
        bool callerLeft() const override { return connection_->callerLeft(); }
        // The first answer (or the let-go) is the one: true for it.
        bool claim() { return !given_.exchange(true); }
        void deliver(std::optional<HttpReply> reply) {
            net::post(connection_->executor(), [connection = connection_, reply = std::move(reply)]() mutable {
                connection->givenLater(std::move(reply));
            });
        }

    private:
        std::atomic<bool> given_{false};
        const std::shared_ptr<Connection> connection_;
    };

    // On the lane: the handler starts what will answer, and the connection waits, holding no
    // thread; an exception of the start is its answer (as a handler's is), unless one was given.
    void startLater(HttpReply::Later start) {
        handedOn_ = lowest().native_handle();
        const auto waiting = std::make_shared<LaterAnswer>(this->shared_from_this());
        try {
            start(*request_, HttpReply::Answer(waiting));
        } catch (...) {
            if (waiting->claim()) waiting->deliver(failure(std::current_exception()));
        }
    }

    // On the lane, once an answer given later comes (none: the handler let it go unanswered).
    void givenLater(std::optional<HttpReply> reply) {
        if (phase_ == Phase::closed) {
            // Cut at a stop while it waited: nobody is left to answer.
            request_.reset();
            return;
        }
        if (!reply) {
            note_ = callerLeft() ? "the caller left before its turn" : "its answer was never given";
            HttpAnswer unavailable = host_.errorAnswer(503);
            unavailable.status = 503;
            reply = std::move(unavailable);
        }
        carryOn(std::move(*reply));
    }

    static HttpConnectionHost::Route::Runs poolOf(const HttpReply& reply) {
        using Runs = HttpConnectionHost::Route::Runs;
        switch (reply.pool) {
        case HttpReply::Pool::store: return Runs::storePool;
        case HttpReply::Pool::waiting: break;
        }
        return Runs::waitingPool;
    }

    void wait(HttpConnectionHost::Route::Runs runs, HttpReply::Work work) {
        work_ = std::move(work);
        runs_ = runs;
        handedOn_ = lowest().native_handle();
        const bool taken = host_.runWaiting(
            runs, request_->caller,
            [self = this->shared_from_this()](bool inTime) { self->handleWaiting(inTime); },
            [self = this->shared_from_this()] { self->waited(); }, executor());
        if (taken) return;
        work_ = nullptr;
        request_.reset();
        refuse(503, false);
    }

    // On a pool's thread: the work handed over, or the route's handler and what it hands over.
    // Work for the same pool runs here at once; work for another pool, and an answer to come later
    // (a lookup from a server elsewhere, found needed by work on the store's), go on from the lane
    // (waited). A request whose turn came too late, or whose caller has left, is not run: its
    // answer would reach nobody, or a caller that has likely given up on it.
    void handleWaiting(bool inTime) {
        if (const char* missed = turnMissed(inTime)) {
            note_ = missed;
            HttpAnswer unavailable = host_.errorAnswer(503);
            unavailable.status = 503;
            return made(std::move(unavailable));
        }
        HttpReply reply = work_ ? handle([this] { return work_(*request_); })
                                : handle([this] { return (*route_.handler)(*request_); });
        while (!reply.answer && !reply.start && poolOf(reply) == runs_)
            reply = handle([this, &reply] { return reply.work(*request_); });
        if (reply.start) {
            later_ = std::move(reply.start);
            return;
        }
        if (!reply.answer) {
            work_ = std::move(reply.work);
            handOnTo_ = poolOf(reply);
            return;
        }
        made(std::move(*reply.answer));
    }

    // On the lane, once the work on a pool has ended: its answer is written, or the work it handed
    // on waits for its turn on the pool it names (as a handler's does, within the caller's share).
    void waited() {
        if (handled_) return answer();
        if (phase_ == Phase::closed) {
            // Cut at a stop while it waited: nobody is left to answer.
            work_ = nullptr;
            later_ = nullptr;
            request_.reset();
            return;
        }
        if (later_) return startLater(std::exchange(later_, nullptr));
        wait(handOnTo_, std::move(work_));
    }

    // On a pool's thread, as a request's turn comes: why it is not run, or nothing. The caller has
    // left when its side of the connection is closed or reset (a caller that only shut down its
    // sending side counts as gone too). Only the descriptor's state is read, never the stream.
    const char* turnMissed(bool inTime) const {
        if (!inTime) return "its turn did not come in time";
        if (callerLeft()) return "the caller left before its turn";
        return nullptr;
    }

    // From any thread, while its request is handed on.
    bool callerLeft() const {
        pollfd peer{handedOn_, POLLRDHUP, 0};
        return ::poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
    }

    HttpRequest view() const {
        const auto& request = parser_->get();
        HttpRequest view;
        view.method = request.method_string();
        const std::string_view target = request.target();
        view.path = target.substr(0, target.find('?'));
        view.body = request.body();
        view.caller = callerOf(request);
        view.header = [&request](std::string_view name) -> std::optional<std::string> {
            const auto found = request.find(beast::string_view(name.data(), name.size()));
            if (found == request.end()) return std::nullopt;
            return std::string(found->value());
        };
        return view;
    }

    // What a handler (or the work it handed over) replies; its exception becomes a 500, and the
    // log line names the exception's kind.
    template <class Call>
    HttpReply handle(const Call& call) {
        try {
            return call();
        } catch (...) {
            return failure(std::current_exception());
        }
    }

    // A store that fails or does not answer in time is an outage the caller may retry (503);
    // anything else is this service's own fault (500).
    HttpAnswer failure(const std::exception_ptr& error) {
        const int status = storeFailed(error) ? 503 : 500;
        note_ = kindOf(error);
        HttpAnswer answer = host_.errorAnswer(status);
        answer.status = status;
        return answer;
    }

    // The request's answer, logged; it is written on the lane.
    void made(HttpAnswer answer) {
        // The request is done with: its body's memory and its share of the budget go now, before
        // the answer takes any and is written, so a caller that has read the answer finds the room
        // free.
        work_ = nullptr;
        if (!answer.note.empty()) note_ = answer.note;
        const std::string caller = request_ ? std::move(request_->caller) : caller_;
        request_.reset();
        if (parser_) std::string().swap(parser_->get().body());
        arriving_.drop();
        handled_ = compose(std::move(answer));
        // A large body of the answer's own waits in memory until its caller reads it: only within
        // the service's budget of queued bytes and the caller's part of it; beyond it the caller
        // is told to come back.
        if (handled_->ownBody.size() > readChunk) {
            handled_->queued = host_.queuedBytes().take(caller, handled_->ownBody.size());
            if (!handled_->queued) {
                note_ = "the bytes waiting to be sent are at their bound";
                HttpAnswer unavailable = host_.errorAnswer(503);
                unavailable.status = 503;
                handled_ = compose(std::move(unavailable));
            }
        }
        log(handled_->head.result_int(), note_);
        note_.clear();
    }

    // Who sent the request (HttpRequest::caller): the connection's own address, unless the
    // connection comes from the reverse proxy and its header names an address.
    template <class Request>
    std::string callerOf(const Request& request) const {
        if (fromProxy_) {
            if (auto named = namedCaller(request, *settings_.callerHeader)) return std::move(*named);
        }
        return caller_;
    }

    void answer() {
        Outgoing outgoing = std::move(*handled_);
        handled_.reset();
        write(std::move(outgoing), false);
    }

    // A refusal never reads the body: what of it came goes now, and its share of the budget.
    void refuse(int status, bool closeAfter) {
        dropBody();
        ticket_.atWork();
        HttpAnswer answer = host_.errorAnswer(status);
        answer.status = status;
        log(status, note_);
        note_.clear();
        write(compose(std::move(answer)), closeAfter);
    }

    // An answer as it goes out: its head, and its body either its own or shared (a published
    // file, written from where it is).
    struct Outgoing {
        Head head;
        std::string ownBody;
        std::shared_ptr<const std::string> sharedBody;
        bool sendsBody = true;  // not for a HEAD request
        ByteBudget::Share queued;  // the budget an own large body holds while it waits

        std::string_view body() const {
            if (!sendsBody) return {};
            return sharedBody ? std::string_view(*sharedBody) : std::string_view(ownBody);
        }
    };

    Outgoing compose(HttpAnswer answer) const {
        const bool header = parser_ && parser_->is_header_done();
        Outgoing outgoing;
        Head& message = outgoing.head;
        message.result(static_cast<http::status>(answer.status));
        message.version(header ? parser_->get().version() : 11u);
        message.set(http::field::content_type, answer.contentType);
        for (const auto& [name, value] : answer.headers) message.insert(name, value);
        // A status that carries no body (1xx, 204, 304) is sent without one, whatever the handler
        // gave: HTTP allows none there.
        const int status = answer.status;
        if (status >= 200 && status != 204 && status != 304) {
            if (answer.sharedBody) outgoing.sharedBody = std::move(answer.sharedBody);
            else outgoing.ownBody = std::move(answer.body);
        }
        message.content_length(outgoing.sharedBody ? outgoing.sharedBody->size() : outgoing.ownBody.size());
        // A HEAD request gets the header of the GET answer, Content-Length included.
        if (header && parser_->get().method() == http::verb::head) {
            outgoing.sendsBody = false;
            outgoing.ownBody = std::string();
            outgoing.sharedBody.reset();
        }
        return outgoing;
    }

    void write(Outgoing outgoing, bool closeAfter) {
        const bool header = parser_ && parser_->is_header_done();
        ++served_;
        const bool keep = !closeAfter && header && parser_->get().keep_alive() && !ending() &&
                          served_ < settings_.keepAliveRequests;
        answer_ = std::move(outgoing);
        answer_->head.keep_alive(keep);
        phase_ = Phase::writing;
        expiresAfter(settings_.writeDeadline);
        if (!serializeHead()) return close();
        // A small body goes in the same buffer as the head: the answer leaves in one write. A large
        // one is written from where it is, after the head.
        if (answer_->body().size() <= readChunk) {
            wire_.append(answer_->body());
            bodyView_ = {};
        } else {
            bodyView_ = answer_->body();
        }
        sent_ = 0;
        // Not known until a step of the answer has gone out.
        queuedAtProgress_ = std::numeric_limits<std::size_t>::max();
        writeSome(keep);
    }

    // One step of the answer: whatever the socket takes. The write deadline is for progress: each
    // step that sends bytes moves it on, and so does the caller taking bytes the system had queued
    // for it while a step waits for room (timerFired), so a caller that reads steadily, however
    // slowly, gets the whole answer, and one that stops reading meets the deadline.
    void writeSome(bool keep) {
        auto stepped = [self = this->shared_from_this(), keep](beast::error_code error, std::size_t written) {
            self->sent_ += written;
            const bool done = self->sent_ >= self->wire_.size() + self->bodyView_.size();
            if (!error && !done && written == 0) error = net::error::broken_pipe;  // a step that took nothing
            if (!error && !done) {
                self->expiresAfter(self->settings_.writeDeadline);
                self->queuedAtProgress_ = self->socketQueue();
                return self->writeSome(keep);
            }
            self->answer_.reset();
            self->bodyView_ = {};
            self->continueAnswer_.reset();
            // An idle connection keeps the bytes of a usual answer, no more.
            if (self->wire_.capacity() > firstRead) self->wire_ = std::string();
            if (error) return self->close();
            if (!keep) return self->finish();
            self->awaitRequest();
        };
        // The pieces still to send, none of them empty (a TLS stream writes only from the first).
        if (sent_ < wire_.size() && bodyView_.empty())
            return stream_.async_write_some(net::buffer(wire_) + sent_, std::move(stepped));
        const net::const_buffer body = net::buffer(bodyView_.data(), bodyView_.size());
        if (sent_ >= wire_.size()) return stream_.async_write_some(body + (sent_ - wire_.size()), std::move(stepped));
        stream_.async_write_some(std::array<net::const_buffer, 2>{net::buffer(wire_) + sent_, body}, std::move(stepped));
    }

    // The answer's head as bytes, by Beast's serializer, into a buffer the connection keeps from
    // answer to answer: a small answer then leaves as one plain buffer rather than the serializer's
    // nested buffer sequences.
    bool serializeHead() {
        wire_.clear();
        http::response_serializer<http::empty_body> serializer(answer_->head);
        beast::error_code error;
        while (!error && !serializer.is_done()) {
            // One walk over the serializer's pieces (the nested views cost more to walk than
            // their few hundred bytes cost to copy).
            serializer.next(error, [&](beast::error_code&, const auto& buffers) {
                std::size_t size = 0;
                for (const net::const_buffer piece : beast::buffers_range_ref(buffers)) {
                    wire_.append(static_cast<const char*>(piece.data()), piece.size());
                    size += piece.size();
                }
                serializer.consume(size);
            });
        }
        return !error;
    }

    // Method and route as the log names them: a method of the usual set and a known route, never
    // the caller's text.
    void log(int status, std::string_view note) const {
        const bool header = parser_ && parser_->is_header_done();
        const std::string_view method = header ? loggedMethod(parser_->get().method()) : std::string_view("-");
        const std::string_view route = header ? route_.logName : std::string_view("-");
        const auto start = headerAt_ == Clock::time_point{} ? Clock::now() : headerAt_;
        ServiceLog::request(method, route, status, Clock::now() - start, note);
    }

    // The last answer is out: the caller is told the connection ends and what it still sends is
    // read and dropped, for a bounded time (none once the service stops).
    void finish() {
        phase_ = Phase::closing;
        parser_.reset();
        arriving_.drop();
        if (ending()) {
            beast::error_code ignored;
            lowest().shutdown(net::socket_base::shutdown_send, ignored);
            return close();
        }
        expiresAfter(lingerTime);
        if constexpr (tls) {
            // Our close_notify, then the same drain as in plain HTTP: what the caller sends after it
            // is dropped from the socket undecrypted.
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code error) {
                if (error || self->phase_ == Phase::closed) return self->close();
                self->endSending();
            });
        } else {
            endSending();
        }
    }

    void endSending() {
        beast::error_code ignored;
        lowest().shutdown(net::socket_base::shutdown_send, ignored);
        drain();
    }

    // A read of at most a chunk at a time, each a step of its own on the lane, until the caller
    // ends its side or the linger deadline closes the socket.
    void drain() {
        buffer_.clear();
        lowest().async_read_some(buffer_.prepare(std::min(readChunk, buffer_.max_size())),
                                 [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                     if (error) return self->close();
                                     self->drain();
                                 });
    }

    void close() {
        phase_ = Phase::closed;
        if (arriving_.waitingForRoom()) dropBody();
        beast::error_code ignored;
        lowest().close(ignored);
        timer_.cancel();
    }

    // A deadline for the step under way. The timer is set again only when the deadline comes
    // sooner than it would fire: a deadline that moves later (request after request) is checked
    // when the timer fires, so a busy connection costs its lane no timer work per request.
    void expiresAfter(Clock::duration wait) { expireAt(Clock::now() + wait); }
    void expireAt(Clock::time_point at) {
        deadline_ = at;
        if (timerSet_ && timerAt_ <= deadline_) return;
        setTimer();
    }

    void setTimer() { setTimerAt(deadline_); }
    void setTimerAt(Clock::time_point at) {
        timerSet_ = true;
        timerAt_ = at;
        timer_.expires_at(timerAt_);
        timer_.async_wait([weak = this->weak_from_this()](beast::error_code error) {
            if (error == net::error::operation_aborted) return;  // set again, or the connection closed
            if (const auto self = weak.lock()) self->timerFired();
        });
    }

    void timerFired() {
        timerSet_ = false;
        if (phase_ == Phase::closed || deadline_ == Clock::time_point::max()) return;
        if (arriving_.waitingForRoom() && Clock::now() < deadline_) {
            arriving_.lookAgain();
            return setTimerAt(std::min(deadline_, Clock::now() + roomLooks));
        }
        if (Clock::now() < deadline_) return setTimer();
        // An answer whose write waits for room in the socket: the caller may be reading what the
        // system queued for it, which is progress too.
        if (phase_ == Phase::writing) {
            const std::size_t queued = socketQueue();
            if (queued < queuedAtProgress_) {
                queuedAtProgress_ = queued;
                deadline_ = Clock::now() + settings_.writeDeadline;
                return setTimer();
            }
        }
        // Past the deadline: the step under way ends with an error. A request that is coming in is
        // answered 408 (its read is cancelled, and readFailed answers); anything else closes the
        // connection.
        timedOut_ = true;
        beast::error_code ignored;
        if (phase_ == Phase::reading) {
            // A body waiting for room has no read to end: it is answered now.
            if (arriving_.waitingForRoom()) return readFailed(net::error::timed_out);
            lowest().cancel(ignored);
            return;
        }
        phase_ = Phase::closed;
        lowest().close(ignored);
    }

    // The bytes the caller sent that wait in the socket, not yet read (none when the system cannot
    // say). For a TLS connection, records: a little more than their bytes.
    std::size_t socketHolds() {
        int waiting = 0;
        if (::ioctl(lowest().native_handle(), FIONREAD, &waiting) != 0 || waiting < 0) return 0;
        return static_cast<std::size_t>(waiting);
    }

    // The bytes the system holds that the caller has not yet taken (all of them when it cannot
    // say).
    std::size_t socketQueue() {
        int queued = 0;
        if (::ioctl(lowest().native_handle(), SIOCOUTQ, &queued) != 0 || queued < 0)
            return std::numeric_limits<std::size_t>::max();
        return static_cast<std::size_t>(queued);
    }

    HttpConnectionHost& host_;
    const HttpService::Settings& settings_;
    ConnectionCaps::Ticket ticket_;
    const std::string peer_;
    const std::string caller_;  // as the connection's own address names it
    const bool fromProxy_;      // the reverse proxy's header names the caller
    Stream stream_;
    net::basic_waitable_timer<Clock, net::wait_traits<Clock>, HttpServingThreads::Executor> timer_;
    Clock::time_point deadline_ = Clock::time_point::max();  // of the step under way
    Clock::time_point timerAt_{};
    bool timerSet_ = false;
    bool timedOut_ = false;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<ArrivingBody::Text>> parser_;
    HttpConnectionHost::Route route_;
    std::optional<HttpRequest> request_;  // the request as its handler reads it, until answered
    HttpReply::Work work_;                // what its handler handed over to a pool
    HttpReply::Later later_;              // what starts the answer given later, handed on by work
    HttpConnectionHost::Route::Runs runs_ = HttpConnectionHost::Route::Runs::waitingPool;  // the pool it runs on
    HttpConnectionHost::Route::Runs handOnTo_ = HttpConnectionHost::Route::Runs::waitingPool;  // where it goes next
    int handedOn_ = -1;                   // the socket's descriptor then
    std::string note_;                    // what the log line says of a handler's exception
    std::optional<Outgoing> handled_;     // a handler's answer, until it is written
    std::optional<Outgoing> answer_;      // the answer being written
    std::string wire_;                    // its head (and a small body) as bytes
    std::string_view bodyView_;           // its large body, written after wire_
    std::size_t sent_ = 0;                // of wire_ and bodyView_ together
    std::size_t queuedAtProgress_ = 0;    // in the socket when the answer last went forward
    ArrivingBody arriving_;               // the request as it comes, and its body's room
    std::shared_ptr<Connection> waitingSelf_;  // the connection, kept while its body waits for room
    std::optional<http::response<http::empty_body>> continueAnswer_;
    Clock::time_point headerAt_{};
    std::size_t firstBytes_ = 0;          // the request's first read, until its ticket learns of it
    Clock::time_point firstAt_{};
    Phase phase_ = Phase::handshake;
    std::size_t served_ = 0;
    bool stopping_ = false;
};

}  // namespace

void HttpConnection::serve(Socket socket, HttpConnectionHost& host, net::ssl::context* tls,
                           ConnectionCaps::Ticket ticket, std::string peer) {
    const std::string caller = ticket.caller();
    const auto start = [&host, &caller](auto connection) {
        connection->mayGiveWay();
        host.opened(connection, caller);
        net::post(connection->executor(), [connection] { connection->begin(); });
    };
    if (tls) {
        std::shared_ptr<Connection<TLSConnectionStream>> connection;
        try {
            connection = std::make_shared<Connection<TLSConnectionStream>>(host, std::move(ticket), std::move(peer),
                                                                           std::move(socket), tls->native_handle());
        } catch (const std::exception&) {
            return;  // no TLS session could be made for it (out of memory): the socket closes
        }
        start(std::move(connection));
    } else {
        start(std::make_shared<Connection<PlainStream>>(host, std::move(ticket), std::move(peer),
                                                        std::move(socket)));
    }
}

}  // namespace gw::services
