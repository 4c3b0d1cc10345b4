#include "services/common/HttpSession.h"

#include <boost/asio/post.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "services/common/CallerAddress.h"
#include "services/common/PlainHttpSession.h"
#include "services/common/TLSHttpSession.h"
#include "services/common/TableLock.h"

namespace gw::services {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

// A closing connection reads (and drops) what the caller still sends for this long, so that its
// last answer is read rather than cut off by a reset.
constexpr std::chrono::seconds lingerTime{2};
// How often a body that waits for room in the budget looks again (for bodies whose finishing time
// has passed).
constexpr std::chrono::milliseconds roomLooks{250};

}  // namespace

template <class Derived>
HttpSession<Derived>::HttpSession(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, const std::string& peer,
                                  const HttpServingThreads::Executor& lane)
    : host_(host),
      settings_(host.settings),
      ticket_(std::move(ticket)),
      timer_(lane),
      arrival_(host, ticket_.caller(),
               settings_.callerHeader && CallerAddress::isAmong(peer, settings_.proxyAddresses)),
      writer_(settings_),
      handling_(host, arrival_, *this) {}

template <class Derived>
HttpSession<Derived>::~HttpSession() {
    TableLock::mayNotBeHeldFor("a connection ends");
    host_.closed(this);
}

template <class Derived>
void HttpSession<Derived>::offerPlaceAtTheCap() {
    ticket_.whenToGiveWay(toLane(&HttpSession::closeForNewcomer), derived().socket().native_handle());
}

template <class Derived>
void HttpSession<Derived>::cut() {
    net::post(executor(), [self = this->shared_from_this()] {
        if (self->phase_ != Phase::closed) self->close();
    });
}

template <class Derived>
void HttpSession<Derived>::stop() {
    net::post(executor(), [self = this->shared_from_this()] {
        self->stopping_ = true;
        // Nothing is under way (a handshake, the wait for a request, a lingering close): the wait
        // ends now.
        if (self->phase_ == Phase::opening || self->phase_ == Phase::idle || self->phase_ == Phase::closing) {
            beast::error_code ignored;
            self->socket().cancel(ignored);
        }
    });
}

// At the overall cap, a new connection took its place (GiveWayOrder): it closes, unless its request
// came whole meanwhile (its ticket then lines it up again once it is answered).
template <class Derived>
void HttpSession<Derived>::closeForNewcomer() {
    if (phase_ == Phase::opening || phase_ == Phase::idle || phase_ == Phase::reading) close();
}

template <class Derived>
void HttpSession<Derived>::awaitRequest() {
    arrival_.clear();
    if (ending() || writer_.answered() >= settings_.keepAliveRequests) return finish();
    ticket_.awaiting();
    firstBytes_ = 0;
    auto& buffer = arrival_.buffer();
    if (buffer.size() > 0) {
        arrival_.began(buffer.size(), Clock::now());
        return readHead();
    }
    arrival_.shrinkWhileIdle();
    phase_ = Phase::idle;
    expiresAfter(settings_.idleDeadline);
    derived().stream().async_read_some(
        buffer.prepare(RequestArrival::firstRead),
        [self = this->shared_from_this()](beast::error_code error, std::size_t read) {
            self->arrival_.buffer().commit(read);
            if (error || read == 0) return self->close();
            const auto now = Clock::now();
            self->arrival_.began(read, now);
            // Its ticket learns of them only if the request waits for more.
            self->firstBytes_ = read;
            self->firstAt_ = now;
            self->readHead();
        });
}

template <class Derived>
void HttpSession<Derived>::readHead() {
    phase_ = Phase::reading;
    arrival_.readHead();
    expireAt(arrival_.deadline());
    parse(Stage::head);
}

// Feeds the parser what the buffer holds, and reads more only when the parser needs it.
template <class Derived>
void HttpSession<Derived>::parse(Stage stage) {
    using Parsed = RequestArrival::Parsed;
    if (stage == Stage::body && !countBody()) return;
    beast::error_code error;
    switch (arrival_.parseBuffered(stage, error)) {
        case Parsed::headRead: return headRead();
        case Parsed::whole: return dispatch();
        case Parsed::failed: return readFailed(error);
        case Parsed::needMore: break;
    }
    reportFirstBytes();
    derived().stream().async_read_some(
        arrival_.buffer().prepare(arrival_.readRoom()),
        [self = this->shared_from_this(), stage](beast::error_code error, std::size_t read) {
            auto& arrival = self->arrival_;
            arrival.buffer().commit(read);
            // The deadline passed as these bytes came, or the body was told to go: the request is
            // answered 408 all the same.
            if (self->timedOut_ || arrival.body().toldToGo()) return self->readFailed(net::error::timed_out);
            if (read > 0) {
                arrival.came(read);
                self->ticket_.came(read, Clock::now(), arrival.bodyRest());
                if (stage == Stage::body) self->expireAt(arrival.deadline());
            }
            if (error == net::error::eof || error == net::ssl::error::stream_truncated) {
                // The caller ended its side.
                switch (arrival.endOfStream(stage, error)) {
                    case Parsed::headRead: return self->headRead();
                    case Parsed::whole: return self->dispatch();
                    case Parsed::failed:
                    case Parsed::needMore: break;
                }
            }
            if (error) return self->readFailed(error);
            self->parse(stage);
        });
}

template <class Derived>
void HttpSession<Derived>::headRead() {
    using Next = RequestArrival::HeadVerdict::Next;
    const auto verdict = arrival_.judgeHead();
    if (verdict.next == Next::refuse) return refuse(verdict.status, verdict.closeAfter);
    if (verdict.next == Next::handle) return dispatch();
    if (verdict.counted)
        arrival_.openBudget(toLane(&HttpSession::bodyToldToGo), toLane(&HttpSession::roomCame));
    if (!verdict.continueFirst) return parse(Stage::body);
    http::async_write(derived().stream(), arrival_.continueAnswer(),
                      [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                          if (error) return self->close();
                          self->parse(Stage::body);
                      });
}

// The request's first bytes, once it waits for more: what its connection earns. (One that came
// whole in its first read goes to work at once, and its ticket is spared a step under the caps'
// lock that all lanes share.)
template <class Derived>
void HttpSession<Derived>::reportFirstBytes() {
    if (firstBytes_ == 0) return;
    ticket_.came(firstBytes_, firstAt_);
    firstBytes_ = 0;
}

// A large body's first bytes wait, unread, until the budget has room for the rest of it (others
// give way for it as GiveWayOrder says); false while it waits (roomCame goes on) or once it is
// refused.
template <class Derived>
bool HttpSession<Derived>::countBody() {
    switch (arrival_.countBody(socket().native_handle())) {
        case ArrivingBody::Room::fits:
        case ArrivingBody::Room::taken: return true;
        case ArrivingBody::Room::waiting:
            // No read or write is under way to keep the connection: it keeps itself until the wait
            // ends (roomCame, bodyToldToGo, its deadline or its close).
            waitingSelf_ = this->shared_from_this();
            reportFirstBytes();
            // Bodies that stop coming meanwhile are looked for again, now and then.
            setTimerAt(std::min(deadline_, Clock::now() + roomLooks));
            return false;
        case ArrivingBody::Room::toldToGo: refuseBodyToldToGo(true); return false;
        case ArrivingBody::Room::refused: break;
    }
    refuse(503, true);
    return false;
}

// The bytes the body waited for are counted: the bytes read are taken on.
template <class Derived>
void HttpSession<Derived>::roomCame() {
    if (!arrival_.body().waitingForRoom() || phase_ != Phase::reading) return;
    arrival_.body().roomCame();
    waitingSelf_.reset();
    parse(Stage::body);
}

// A caller holding less needs the room this body holds (ByteBudget): it goes, answered 408 as if
// its deadline had passed, and its memory goes at once. One that came whole meanwhile is at work
// and stays.
template <class Derived>
void HttpSession<Derived>::refuseBodyToldToGo(bool counting) {
    auto& body = arrival_.body();
    if (phase_ != Phase::reading || !body.counted() || body.toldToGo()) return;
    body.markToldToGo();
    arrival_.note("its body gave way to a caller holding less");
    // The read under way ends, and readFailed answers; none is under way while the bytes that came
    // are counted or wait for room.
    if (counting || body.waitingForRoom()) return readFailed(net::error::timed_out);
    dropBody();
    beast::error_code ignored;
    socket().cancel(ignored);
}

// What the budget or the caps tell the connection, called on its lane, if it is still there then.
template <class Derived>
std::function<void()> HttpSession<Derived>::toLane(void (HttpSession::*step)()) {
    return [weak = this->weak_from_this(), lane = executor(), step] {
        net::post(lane, [weak, step] {
            if (const auto self = weak.lock()) ((*self).*step)();
        });
    };
}

// (Called from steps that hold the connection, as are the others that end a wait.)
template <class Derived>
void HttpSession<Derived>::dropBody() {
    waitingSelf_.reset();
    arrival_.dropBody();
}

template <class Derived>
void HttpSession<Derived>::readFailed(const beast::error_code& error) {
    if (const auto status = arrival_.refusalFor(error, timedOut_)) return refuse(*status, true);
    close();
}

template <class Derived>
void HttpSession<Derived>::dispatch() {
    ticket_.atWork();
    arrival_.body().cameWhole();
    phase_ = Phase::handling;
    deadline_ = Clock::time_point::max();
    handling_.start(socket().native_handle());
}

template <class Derived>
std::shared_ptr<RequestHandling> HttpSession<Derived>::heldHandling() {
    return std::shared_ptr<RequestHandling>(this->shared_from_this(), &handling_);
}

// A refusal never reads the body: what of it came goes now, and its share of the budget.
template <class Derived>
void HttpSession<Derived>::refuse(int status, bool closeAfter) {
    dropBody();
    ticket_.atWork();
    HttpAnswer answer = host_.errorAnswer(status);
    answer.status = status;
    arrival_.log(status);
    startWriting(AnswerWriter::compose(std::move(answer), arrival_), closeAfter);
}

template <class Derived>
void HttpSession<Derived>::startWriting(AnswerWriter::Outgoing answer, bool closeAfter) {
    const bool keepOpen = writer_.keepsOpen(closeAfter, arrival_, ending());
    phase_ = Phase::writing;
    expiresAfter(settings_.writeDeadline);
    if (!writer_.begin(std::move(answer), keepOpen)) return close();
    writeSome(keepOpen);
}

// One step of the answer: whatever the socket takes.
template <class Derived>
void HttpSession<Derived>::writeSome(bool keepOpen) {
    auto stepped = [self = this->shared_from_this(), keepOpen](beast::error_code error, std::size_t written) {
        const bool done = self->writer_.sent(written);
        if (!error && !done && written == 0) error = net::error::broken_pipe;  // a step that took nothing
        if (!error && !done) {
            self->expiresAfter(self->settings_.writeDeadline);
            self->writer_.wentForward(self->socket().native_handle());
            return self->writeSome(keepOpen);
        }
        self->writer_.end();
        self->arrival_.continueWritten();
        if (error) return self->close();
        if (!keepOpen) return self->finish();
        self->awaitRequest();
    };
    const auto pieces = writer_.next();
    if (pieces.count == 1) return derived().stream().async_write_some(pieces.buffers[0], std::move(stepped));
    derived().stream().async_write_some(pieces.buffers, std::move(stepped));
}

// The last answer is out: the caller is told the connection ends (its transport's way), and what
// it still sends is read and dropped, for a bounded time (none once the service stops).
template <class Derived>
void HttpSession<Derived>::finish() {
    phase_ = Phase::closing;
    arrival_.clear();
    if (ending()) {
        beast::error_code ignored;
        socket().shutdown(net::socket_base::shutdown_send, ignored);
        return close();
    }
    expiresAfter(lingerTime);
    derived().closeAfterLast();
}

template <class Derived>
void HttpSession<Derived>::lingeringClose() {
    beast::error_code ignored;
    socket().shutdown(net::socket_base::shutdown_send, ignored);
    drain();
}

// A read of at most a chunk at a time, each a step of its own on the lane, until the caller ends
// its side or the linger deadline closes the socket.
template <class Derived>
void HttpSession<Derived>::drain() {
    auto& buffer = arrival_.buffer();
    buffer.clear();
    socket().async_read_some(buffer.prepare(std::min(RequestArrival::readChunk, buffer.max_size())),
                             [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                 if (error) return self->close();
                                 self->drain();
                             });
}

template <class Derived>
void HttpSession<Derived>::close() {
    phase_ = Phase::closed;
    if (arrival_.body().waitingForRoom()) dropBody();
    beast::error_code ignored;
    socket().close(ignored);
    timer_.cancel();
}

// A deadline for the step under way. The timer is set again only when the deadline comes sooner
// than it would fire: a deadline that moves later (request after request) is checked when the
// timer fires, so a busy connection costs its lane no timer work per request.
template <class Derived>
void HttpSession<Derived>::expireAt(Clock::time_point at) {
    deadline_ = at;
    if (timerSet_ && timerAt_ <= deadline_) return;
    setTimer();
}

template <class Derived>
void HttpSession<Derived>::setTimerAt(Clock::time_point at) {
    timerSet_ = true;
    timerAt_ = at;
    timer_.expires_at(timerAt_);
    timer_.async_wait([weak = this->weak_from_this()](beast::error_code error) {
        if (error == net::error::operation_aborted) return;  // set again, or the connection closed
        if (const auto self = weak.lock()) self->timerFired();
    });
}

template <class Derived>
void HttpSession<Derived>::timerFired() {
    timerSet_ = false;
    if (phase_ == Phase::closed || deadline_ == Clock::time_point::max()) return;
    if (arrival_.body().waitingForRoom() && Clock::now() < deadline_) {
        arrival_.body().askAgainForRoom();
        return setTimerAt(std::min(deadline_, Clock::now() + roomLooks));
    }
    if (Clock::now() < deadline_) return setTimer();
    // An answer whose write waits for room in the socket: the caller may be reading what the system
    // queued for it, which is progress too.
    if (phase_ == Phase::writing && writer_.callerTookQueued(socket().native_handle())) {
        deadline_ = Clock::now() + settings_.writeDeadline;
        return setTimer();
    }
    // Past the deadline: the step under way ends with an error. A request that is coming in is
    // answered 408 (its read is cancelled, and readFailed answers); anything else closes the
    // connection.
    timedOut_ = true;
    beast::error_code ignored;
    if (phase_ == Phase::reading) {
        // A body waiting for room has no read to end: it is answered now.
        if (arrival_.body().waitingForRoom()) return readFailed(net::error::timed_out);
        socket().cancel(ignored);
        return;
    }
    phase_ = Phase::closed;
    socket().close(ignored);
}

template class HttpSession<PlainHttpSession>;
template class HttpSession<TLSHttpSession>;

}  // namespace gw::services
