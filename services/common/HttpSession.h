// What a connection does whatever its transport: the base that PlainHttpSession and TLSHttpSession
// share (Derived is the one it is), as in Beast's advanced server. It reads its requests one at a
// time (RequestArrival), hands each to its handling (RequestHandling) and writes its answer
// (AnswerWriter), and keeps the deadline of the step under way on one timer: a handshake's, a
// request's (408 past it), the wait for the next request's, an answer's progress (past any but a
// request's, the connection closes). An answer that ends the connection (a refusal whose body was
// not read, a caller that asked for it, a service that stops) is followed by its transport's
// closing (Derived::closeAfterLast) and a bounded lingering close, so that the caller reads the
// answer rather than a reset.
//
// Its steps run one at a time on its lane's thread; it never waits on a thread, as every read and
// write is asynchronous. Derived gives it `stream()` (what Beast reads and writes) and `socket()`
// (the TCP socket under it), and `closeAfterLast()`.
#pragma once

#include <boost/asio/basic_waitable_timer.hpp>
#include <boost/beast/core/error.hpp>
#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "services/common/AnswerWriter.h"
#include "services/common/ConnectionCaps.h"
#include "services/common/HttpConnection.h"
#include "services/common/HttpServingThreads.h"
#include "services/common/RequestArrival.h"
#include "services/common/RequestHandling.h"

namespace gw::services {

template <class Derived>
class HttpSession : public HttpConnection,
                    public std::enable_shared_from_this<Derived>,
                    private RequestHandling::Session {
public:
    using Clock = std::chrono::steady_clock;

    ~HttpSession() override;

    HttpServingThreads::Executor executor() { return timer_.get_executor(); }
    // From its making: at the overall cap its place may go to a new connection (ConnectionCaps),
    // the news coming to its lane.
    void offerPlaceAtTheCap();
    void stop() override;
    void cut() override;

protected:
    // `lane`: the executor of the socket `descriptor` that Derived holds.
    HttpSession(HttpConnectionHost& host, ConnectionCaps::Ticket ticket, const std::string& peer,
                const HttpServingThreads::Executor& lane);

    enum class Phase { opening, idle, reading, handling, writing, closing, closed };

    // Waits for the first byte of the next request (unless it is here already).
    void awaitRequest();
    // Closes now, whatever is under way.
    void close();
    // The connection sends no more, and reads (and drops) what the caller still sends until the
    // linger deadline closes it.
    void lingeringClose();
    void expiresAfter(Clock::duration wait) { expireAt(Clock::now() + wait); }

    HttpConnectionHost& host_;
    const HttpService::Settings& settings_;
    ConnectionCaps::Ticket ticket_;
    Phase phase_ = Phase::opening;

private:
    using Stage = RequestArrival::Stage;

    Derived& derived() { return static_cast<Derived&>(*this); }
    HttpConnection::Socket& socket() { return derived().socket(); }
    bool ending() const { return stopping_ || host_.stopping(); }

    void closeForNewcomer();
    void readHead();
    void parse(Stage stage);
    void headRead();
    bool countBody();
    void reportFirstBytes();
    void roomCame();
    void bodyToldToGo() { refuseBodyToldToGo(false); }
    void refuseBodyToldToGo(bool counting);
    std::function<void()> toLane(void (HttpSession::*step)());
    void dropBody();
    void readFailed(const boost::beast::error_code& error);
    void dispatch();
    void writeSome(bool keepOpen);
    void finish();
    void drain();

    void expireAt(Clock::time_point at);
    void setTimer() { setTimerAt(deadline_); }
    void setTimerAt(Clock::time_point at);
    void timerFired();

    // RequestHandling::Session
    HttpServingThreads::Executor lane() override { return executor(); }
    std::shared_ptr<RequestHandling> heldHandling() override;
    bool closed() const override { return phase_ == Phase::closed; }
    void write(AnswerWriter::Outgoing answer) override { startWriting(std::move(answer), false); }
    void refuse(int status, bool closeAfter) override;
    void startWriting(AnswerWriter::Outgoing answer, bool closeAfter);

    boost::asio::basic_waitable_timer<Clock, boost::asio::wait_traits<Clock>, HttpServingThreads::Executor> timer_;
    Clock::time_point deadline_ = Clock::time_point::max();  // of the step under way
    Clock::time_point timerAt_{};
    bool timerSet_ = false;
    bool timedOut_ = false;
    bool stopping_ = false;
    RequestArrival arrival_;
    AnswerWriter writer_;
    RequestHandling handling_;
    std::size_t firstBytes_ = 0;  // the request's first read, until its ticket learns of it
    Clock::time_point firstAt_{};
    std::shared_ptr<Derived> waitingSelf_;  // the connection, kept while its body waits for room
};

}  // namespace gw::services
