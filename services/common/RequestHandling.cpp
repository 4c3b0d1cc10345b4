#include "services/common/RequestHandling.h"

#include <cxxabi.h>
#include <poll.h>

#include <atomic>
#include <boost/asio/post.hpp>
#include <cstdlib>
#include <string>
#include <typeinfo>
#include <utility>

#include "services/common/Database.h"

namespace gw::services {

namespace {

namespace net = boost::asio;
using Runs = HttpConnectionHost::Route::Runs;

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

Runs poolOf(const HttpReply& reply) {
    switch (reply.pool) {
    case HttpReply::Pool::store: return Runs::storePool;
    case HttpReply::Pool::waiting: break;
    }
    return Runs::waitingPool;
}

}  // namespace

// What a handler that answers later holds: the connection (and with it the request), kept until
// the answer is given; one let go unanswered answers 503. The answer goes to the lane.
class RequestHandling::LaterAnswer final : public HttpReply::Answer::Waiting {
public:
    explicit LaterAnswer(std::shared_ptr<RequestHandling> handling)
        : handling_(std::move(handling)), lane_(handling_->session_.lane()) {}
    ~LaterAnswer() override {
        if (claim()) deliver(std::nullopt);
    }
    void give(HttpReply reply) override {
        if (claim()) deliver(std::move(reply));
    }
    bool callerLeft() const override { return handling_->callerLeft(); }
    // The first answer (or the let-go) is the one: true for it.
    bool claim() { return !given_.exchange(true); }
    void deliver(std::optional<HttpReply> reply) {
        net::post(lane_, [handling = handling_, reply = std::move(reply)]() mutable {
            handling->givenLater(std::move(reply));
        });
    }

private:
    std::atomic<bool> given_{false};
    const std::shared_ptr<RequestHandling> handling_;
    const HttpServingThreads::Executor lane_;
};

// What a handler (or the work it handed over) replies; its exception becomes a 500 (a store's
// 503), and the log line names the exception's kind.
template <class Call>
HttpReply RequestHandling::handle(const Call& call) {
    try {
        return call();
    } catch (...) {
        return failure(std::current_exception());
    }
}

void RequestHandling::start(int descriptor) {
    handedOn_ = descriptor;
    request_.emplace(arrival_.view());
    const auto& route = arrival_.route();
    if (route.runs != Runs::lane) return handToPool(route.runs, {});
    follow(handle([this, &route] { return (*route.handler)(*request_); }));
}

// On the lane: what a handler replied (or the work it handed over, or an answer given later) is
// followed: its answer written, its work handed to its pool, or its later answer started.
void RequestHandling::follow(HttpReply reply) {
    if (reply.start) return startLater(std::move(reply.start));
    if (!reply.answer) return handToPool(poolOf(reply), std::move(reply.work));
    made(std::move(*reply.answer));
    writeMade();
}

// On the lane: the handler starts what will answer, and the connection waits, holding no thread;
// an exception of the start is its answer (as a handler's is), unless one was given.
void RequestHandling::startLater(HttpReply::Later start) {
    const auto waiting = std::make_shared<LaterAnswer>(session_.heldHandling());
    try {
        start(*request_, HttpReply::Answer(waiting));
    } catch (...) {
        if (waiting->claim()) waiting->deliver(failure(std::current_exception()));
    }
}

// On the lane, once an answer given later comes (none: the handler let it go unanswered).
void RequestHandling::givenLater(std::optional<HttpReply> reply) {
    if (session_.closed()) {
        // Cut at a stop while it waited: nobody is left to answer.
        request_.reset();
        return;
    }
    if (!reply) {
        arrival_.note(callerLeft() ? "the caller left before its turn" : "its answer was never given");
        reply = unavailable();
    }
    follow(std::move(*reply));
}

void RequestHandling::handToPool(Runs runs, HttpReply::Work work) {
    work_ = std::move(work);
    runs_ = runs;
    const auto held = session_.heldHandling();
    const bool taken = host_.runWaiting(
        runs, request_->caller, [held](bool inTime) { held->runOnPool(inTime); },
        [held] { held->backFromPool(); }, session_.lane());
    if (taken) return;
    work_ = nullptr;
    request_.reset();
    session_.refuse(503, false);
}

// On a pool's thread: the work handed over, or the route's handler and what it hands over. Work for
// the same pool runs here at once; work for another pool, and an answer to come later (a lookup
// from a server elsewhere, found needed by work on the store's), go on from the lane
// (backFromPool). A request whose turn came too late, or whose caller has left, is not run: its
// answer would reach nobody, or a caller that has likely given up on it.
void RequestHandling::runOnPool(bool inTime) {
    if (const char* missed = turnMissed(inTime)) {
        arrival_.note(missed);
        return made(unavailable());
    }
    HttpReply reply = work_ ? handle([this] { return work_(*request_); })
                            : handle([this] { return (*arrival_.route().handler)(*request_); });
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

// On the lane, once the work on a pool has ended: its answer is written, or the work it handed on
// waits for its turn on the pool it names (as a handler's does, within the caller's share).
void RequestHandling::backFromPool() {
    if (made_) return writeMade();
    if (session_.closed()) {
        // Cut at a stop while it waited: nobody is left to answer.
        work_ = nullptr;
        later_ = nullptr;
        request_.reset();
        return;
    }
    if (later_) return startLater(std::exchange(later_, nullptr));
    handToPool(handOnTo_, std::move(work_));
}

// On a pool's thread, as a request's turn comes: why it is not run, or nothing. The caller has left
// when its side of the connection is closed or reset (a caller that only shut down its sending
// side counts as gone too).
const char* RequestHandling::turnMissed(bool inTime) const {
    if (!inTime) return "its turn did not come in time";
    if (callerLeft()) return "the caller left before its turn";
    return nullptr;
}

// From any thread, while its request is handed on. Only the descriptor's state is read, never the
// stream.
bool RequestHandling::callerLeft() const {
    pollfd peer{handedOn_, POLLRDHUP, 0};
    return ::poll(&peer, 1, 0) == 1 && (peer.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// A store that fails or does not answer in time is an outage the caller may retry (503); anything
// else is this service's own fault (500).
HttpAnswer RequestHandling::failure(const std::exception_ptr& error) {
    const int status = storeFailed(error) ? 503 : 500;
    arrival_.note(kindOf(error));
    HttpAnswer answer = host_.errorAnswer(status);
    answer.status = status;
    return answer;
}

HttpAnswer RequestHandling::unavailable() {
    HttpAnswer answer = host_.errorAnswer(503);
    answer.status = 503;
    return answer;
}

// The request's answer, logged; it is written on the lane.
void RequestHandling::made(HttpAnswer answer) {
    // The request is done with: its body's memory and its share of the budget go now, before the
    // answer takes any and is written, so a caller that has read the answer finds the room free.
    work_ = nullptr;
    if (!answer.note.empty()) arrival_.note(std::string(answer.note));
    const std::string caller = request_ ? std::move(request_->caller) : arrival_.caller();
    request_.reset();
    arrival_.dropBody();
    made_ = AnswerWriter::compose(std::move(answer), arrival_);
    // A large body of the answer's own waits in memory until its caller reads it: only within the
    // service's budget of queued bytes and the caller's part of it; beyond it the caller is told to
    // come back.
    if (made_->ownBody.size() > RequestArrival::readChunk) {
        made_->queued = host_.queuedBytes().take(caller, made_->ownBody.size());
        if (!made_->queued) {
            arrival_.note("the bytes waiting to be sent are at their bound");
            made_ = AnswerWriter::compose(unavailable(), arrival_);
        }
    }
    arrival_.log(made_->head.result_int());
}

void RequestHandling::writeMade() {
    AnswerWriter::Outgoing outgoing = std::move(*made_);
    made_.reset();
    session_.write(std::move(outgoing));
}

}  // namespace gw::services
