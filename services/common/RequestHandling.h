// A request's handling, from its whole arrival to its answer made: its route's handler run on the
// connection's lane (a route that answers at once) or on one of the service's pools within its
// caller's share (HttpServingThreads), the work a handler hands over run on the pool it names, an
// answer given later (HttpReply::later) waited for holding no thread, and the answer composed,
// logged and handed to its session to write on the lane. A caller beyond its share of a pool is
// answered 503 at once; a request whose turn came too late, or whose caller has left, is answered
// 503 without running.
#pragma once

#include <memory>
#include <optional>

#include "services/common/AnswerWriter.h"
#include "services/common/HttpConnection.h"
#include "services/common/HttpService.h"
#include "services/common/HttpServingThreads.h"
#include "services/common/RequestArrival.h"

namespace gw::services {

class RequestHandling {
public:
    // What it needs of the session it is part of.
    class Session {
    public:
        virtual HttpServingThreads::Executor lane() = 0;
        // This handling, holding its session alive as long as it is held.
        virtual std::shared_ptr<RequestHandling> heldHandling() = 0;
        virtual bool closed() const = 0;
        // On the lane: the answer made is written.
        virtual void write(AnswerWriter::Outgoing answer) = 0;
        // On the lane: the request is refused with `status` (a service answer, logged).
        virtual void refuse(int status, bool closeAfter) = 0;

    protected:
        ~Session() = default;
    };

    RequestHandling(HttpConnectionHost& host, RequestArrival& arrival, Session& session)
        : host_(host), arrival_(arrival), session_(session) {}

    // On the lane: the request came whole. `descriptor`: its connection's socket.
    void start(int descriptor);

private:
    class LaterAnswer;

    void follow(HttpReply reply);
    void startLater(HttpReply::Later start);
    void givenLater(std::optional<HttpReply> reply);
    void handToPool(HttpConnectionHost::Route::Runs runs, HttpReply::Work work);
    void runOnPool(bool inTime);
    void backFromPool();
    const char* turnMissed(bool inTime) const;
    bool callerLeft() const;
    template <class Call>
    HttpReply handle(const Call& call);
    HttpAnswer failure(const std::exception_ptr& error);
    HttpAnswer unavailable();
    void made(HttpAnswer answer);
    void writeMade();

    HttpConnectionHost& host_;
    RequestArrival& arrival_;
    Session& session_;
    std::optional<HttpRequest> request_;  // the request as its handler reads it, until answered
    HttpReply::Work work_;                // what its handler handed over to a pool
    HttpReply::Later later_;              // what starts the answer given later, handed on by work
    HttpConnectionHost::Route::Runs runs_ = HttpConnectionHost::Route::Runs::waitingPool;  // the pool it runs on
    HttpConnectionHost::Route::Runs handOnTo_ = HttpConnectionHost::Route::Runs::waitingPool;  // where it goes next
    int handedOn_ = -1;                              // the socket's descriptor
    std::optional<AnswerWriter::Outgoing> made_;     // the answer made, until it is written
};

}  // namespace gw::services
