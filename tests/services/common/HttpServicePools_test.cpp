// Answers given later: a handler, on the lane or on the waiting pool, that starts what will answer
// (a lookup from a server elsewhere, on an event loop) holds no thread and no place in its caller's
// share of a pool while it waits, and its answer, given from any thread, reaches its own caller
// still there, in order.
#include <gtest/gtest.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/services/common/HttpServiceFixture.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

std::string threadName() {
    char name[16] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

// Requests whose handlers answer later: each start is held here, with its request and its Answer,
// until the test gives the answer from a thread of its own.
class LaterAnswers {
public:
    struct Held {
        const HttpRequest* request;
        std::unique_ptr<HttpReply::Answer> answer;
        std::string startedOn;  // the thread the start ran on
    };

    HttpReply reply() {
        return HttpReply::later([this](const HttpRequest& request, HttpReply::Answer answer) {
            std::lock_guard lock(mutex_);
            held_.push_back({&request, std::make_unique<HttpReply::Answer>(std::move(answer)), threadName()});
        });
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return held_.size();
    }
    // The one not yet answered whose request's body is `body` (its request is still there to read).
    Held& of(const std::string& body) {
        std::lock_guard lock(mutex_);
        for (auto& held : held_) {
            if (held.answer && held.request->body == body) return held;
        }
        throw std::runtime_error("no request with that body is held");
    }
    // Gives the answer of the one whose body is `body`, and lets its Answer go.
    void give(const std::string& body, HttpReply reply) {
        auto& held = of(body);
        (*held.answer)(std::move(reply));
        held.answer.reset();
    }
    // Lets every Answer go, as whoever holds them must before the service goes.
    void release() {
        std::lock_guard lock(mutex_);
        held_.clear();
    }

private:
    std::mutex mutex_;
    std::vector<Held> held_;
};

std::string postRequest(const std::string& path, const std::string& body) {
    return "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
           body;
}

// With the waiting pool's one thread, a caller's share of one thread and two requests in flight, a
// handler on the pool or on the lane that answers later holds no thread and no place in its
// caller's share: one caller's three such requests and two others' are all started (each on the
// lane), while the pool still answers a request that waits for it at once. Answers given from
// another thread, in any order, reach their own connections, read from their own requests, which
// live until then; a pipelined request waits behind its connection's later answer; an answer may
// hand work to a pool as a handler does; and one let go unanswered is answered 503.
TEST_F(ServicesHttpService, AnAnswerGivenLaterHoldsNoThread) {
    auto settings = tlsSettings();
    settings.workers = 1;
    settings.threadsPerCaller = 1;
    settings.waitingPerCaller = 2;
    settings.ioThreads = 1;
    settings.handshakeDeadline = settings.requestDeadline = settings.idleDeadline = settings.writeDeadline =
        std::chrono::seconds(30);
    settings.turnDeadline = std::chrono::seconds(30);
    HttpService service(settings);
    LaterAnswers later;
    service.post("/later", 16, [&](const HttpRequest&) -> HttpReply {
        if (threadName() != "http-waiting") return HttpAnswer::json(500, threadName());
        return later.reply();
    });
    service.post("/later-at-once", 16, [&](const HttpRequest&) { return later.reply(); }, HttpService::Runs::atOnce);
    service.post("/pool", 16, [](const HttpRequest&) { return HttpAnswer::json(200, threadName()); });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    const auto post = [&](const std::string& from, const std::string& request) {
        auto connection = test::RawConnection::open(service.port(), from, caFile());
        EXPECT_TRUE(connection && connection->write(request));
        return connection;
    };

    struct Case {
        const char* from;
        const char* path;
        const char* body;
    };
    const std::vector<Case> cases = {{"127.0.9.1", "/later", "a1"},        {"127.0.9.1", "/later", "a2"},
                                     {"127.0.9.1", "/later-at-once", "a3"}, {"127.0.9.2", "/later", "b1"},
                                     {"127.0.9.3", "/later-at-once", "c1"}};
    std::vector<std::unique_ptr<test::RawConnection>> connections;
    for (const auto& c : cases) connections.push_back(post(c.from, postRequest(c.path, c.body)));
    // The last one pipelines a request for the pool behind its later answer.
    ASSERT_TRUE(connections.back()->write(postRequest("/pool", "{}")));
    ASSERT_TRUE(test::waitUntil([&] { return later.count() == cases.size(); })) << later.count();
    for (const auto& c : cases) EXPECT_EQ(later.of(c.body).startedOn, "http-lane") << c.body;
    for (const char* from : {"127.0.9.1", "127.0.9.4"}) {
        const auto answer = post(from, postRequest("/pool", "{}"))->readAnswers(1).answers.at(0);
        EXPECT_EQ(answer.status, 200) << from;
        EXPECT_EQ(answer.body, "http-waiting") << from;
    }

    // Given from this thread, last first, each from its own request's body; one hands work to the
    // store pool, and one is let go unanswered.
    std::thread giver([&] {
        for (auto c = cases.rbegin(); c != cases.rend(); ++c) {
            auto& held = later.of(c->body);
            const std::string body = c->body;
            if (body == "a2") {
                later.give(body, HttpReply::waitingForStore([](const HttpRequest& request) {
                    return HttpAnswer::json(200, threadName() + " " + std::string(request.body));
                }));
            } else if (body == "b1") {
                held.answer.reset();
            } else {
                later.give(body, HttpAnswer::json(200, "given " + std::string(held.request->body)));
            }
        }
    });
    giver.join();
    const std::vector<std::pair<int, std::string>> expected = {
        {200, "given a1"}, {200, "http-store a2"}, {200, "given a3"}, {503, "{\"status\":503}"}, {200, "given c1"}};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto answer = connections[i]->readAnswers(1).answers.at(0);
        EXPECT_EQ(answer.status, expected[i].first) << cases[i].body;
        EXPECT_EQ(answer.body, expected[i].second) << cases[i].body;
    }
    const auto& pipelined = connections.back()->readAnswers(2).answers;
    ASSERT_EQ(pipelined.size(), 2u);
    EXPECT_EQ(pipelined[1].body, "http-waiting");
    const auto letGo = lines();
    EXPECT_EQ(std::count_if(letGo.begin(), letGo.end(),
                            [](const std::string& line) { return line.find("its answer was never given") != std::string::npos; }),
              1);
    later.release();
    service.stop();
}

// An answer is given once: a second call does nothing, and the connection goes on to its next
// request. The handler sees a caller leave; an answer given after that, or after a stop cut the
// connection, reaches nobody and harms nothing. A stop keeps its bound while an answer is still
// to come.
TEST_F(ServicesHttpService, AnAnswerGivenLaterReachesOnlyACallerStillThere) {
    auto settings = tlsSettings();
    settings.ioThreads = 1;
    settings.stopDeadline = std::chrono::milliseconds(500);
    HttpService service(settings);
    LaterAnswers later;
    service.post("/later", 16, [&](const HttpRequest&) { return later.reply(); }, HttpService::Runs::atOnce);
    service.start();
    const auto post = [&](const std::string& body) {
        auto connection = test::RawConnection::open(service.port(), "127.0.9.5", caFile());
        EXPECT_TRUE(connection && connection->write(postRequest("/later", body)));
        return connection;
    };

    const auto twice = post("twice");
    auto leaving = post("leaving");
    const auto staying = post("staying");
    ASSERT_TRUE(test::waitUntil([&] { return later.count() == 3; }));
    {
        auto& first = later.of("twice");
        (*first.answer)(HttpAnswer::json(200, "first"));
        (*first.answer)(HttpAnswer::json(200, "second"));
        EXPECT_EQ(twice->readAnswers(1).answers.at(0).body, "first");
        first.answer.reset();
    }
    ASSERT_TRUE(twice->write(postRequest("/later", "next")));
    ASSERT_TRUE(test::waitUntil([&] { return later.count() == 4; }));
    later.give("next", HttpAnswer::json(200, "next"));
    const auto& answers = twice->readAnswers(2).answers;
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[1].body, "next");

    auto& gone = later.of("leaving");
    EXPECT_FALSE(gone.answer->callerLeft());
    leaving.reset();
    EXPECT_TRUE(test::waitUntil([&] { return gone.answer->callerLeft(); }));
    later.give("leaving", HttpAnswer::json(200, "to nobody"));

    // The stop cuts the connection whose answer has not come, within its bound.
    const auto stopAt = std::chrono::steady_clock::now();
    service.stop();
    const auto stopTook = std::chrono::steady_clock::now() - stopAt;
    EXPECT_LT(stopTook, settings.stopDeadline + std::chrono::seconds(2));
    EXPECT_TRUE(closedWhile(*staying, std::chrono::milliseconds(50), [] {}));
    later.give("staying", HttpAnswer::json(200, "too late"));
    later.release();
}

}  // namespace
}  // namespace gw::services
