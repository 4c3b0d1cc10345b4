// Which pool work runs on: work that waits on a server elsewhere, handed over by a handler on the
// waiting pool, runs on the remote pool, where it holds none of the waiting pool's threads, and
// one server's work holds only its own share of the remote pool.
#include <gtest/gtest.h>

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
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

// With the remote pool's one thread held by a lookup, and another lookup waiting behind it, the
// waiting pool's one thread still serves every caller's work at once: each lookup's handler ran
// there and handed its lookup on. A caller's lookups beyond its requests in flight on the remote
// pool are refused at once, and those held are answered, from the remote pool's thread, once the
// other server answers.
TEST_F(ServicesHttpService, WorkThatWaitsOnAnotherServerHoldsNoThreadOfTheWaitingPool) {
    auto settings = tlsSettings();
    settings.workers = 1;
    settings.remoteWorkers = 1;
    settings.threadsPerCaller = 1;
    settings.waitingPerCaller = 2;
    settings.ioThreads = 1;
    // No deadline comes while the test runs: an answer that waited for one would show.
    settings.handshakeDeadline = settings.requestDeadline = settings.idleDeadline = settings.writeDeadline =
        std::chrono::seconds(30);
    settings.turnDeadline = std::chrono::seconds(30);
    HttpService service(settings);
    Gate otherServer;
    std::atomic<int> handed{0};
    service.post("/lookup", 16, [&](const HttpRequest& request) -> HttpReply {
        if (threadName() != "http-waiting") return HttpAnswer::json(500, threadName());
        ++handed;
        return HttpReply::waitingForRemote([&, waitingOn = std::string(request.body)](const HttpRequest& waiting) {
            otherServer.pass(waiting);
            return HttpAnswer::json(200, threadName() + " " + waitingOn);
        });
    });
    service.post("/store", 16, [](const HttpRequest&) { return HttpAnswer::json(200, threadName()); });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    const auto post = [&](const std::string& from, const std::string& path, const std::string& body) {
        auto connection = test::RawConnection::open(service.port(), from, caFile());
        EXPECT_TRUE(connection && connection->write("POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                                    std::to_string(body.size()) + "\r\n\r\n" + body));
        return connection;
    };

    auto first = post("127.0.7.1", "/lookup", "a1");
    ASSERT_TRUE(test::waitUntil([&] { return otherServer.waiting == 1; }));
    auto second = post("127.0.7.2", "/lookup", "b1");
    auto third = post("127.0.7.1", "/lookup", "a2");
    ASSERT_TRUE(test::waitUntil([&] { return handed == 3; }));
    // The waiting pool's thread is free for others' work, and for a handler whose lookup is refused.
    for (const char* from : {"127.0.7.1", "127.0.7.2", "127.0.7.3"}) {
        const auto answer = post(from, "/store", "{}")->readAnswers(1).answers.at(0);
        EXPECT_EQ(answer.status, 200) << from;
        EXPECT_EQ(answer.body, "http-waiting") << from;
    }
    EXPECT_EQ(post("127.0.7.1", "/lookup", "a3")->readAnswers(1).answers.at(0).status, 503);
    EXPECT_EQ(handed, 4);
    EXPECT_EQ(otherServer.waiting, 1);

    otherServer.open();
    for (auto [connection, body] : {std::pair{first.get(), "http-remote a1"}, std::pair{second.get(), "http-remote b1"},
                                    std::pair{third.get(), "http-remote a2"}}) {
        const auto answer = connection->readAnswers(1).answers.at(0);
        EXPECT_EQ(answer.status, 200) << body;
        EXPECT_EQ(answer.body, body);
    }
    service.stop();
    // Each lookup was made once, one after another on the remote pool's thread, by caller in turn.
    EXPECT_EQ(otherServer.callers(), (std::vector<std::string>{"127.0.7.1", "127.0.7.2", "127.0.7.1"}));
}

// Work on the remote pool names the server it waits on, and one server's work holds at most half
// the pool (here two of four threads), beside each caller's share: with a server that holds what
// it is asked, four callers' work for it holds two threads and waits for the rest, holding none,
// while work for another server, from a new caller and from one whose own work for the first
// waits, is answered at once. Once the server answers, the work that waited is answered too: a
// server's share makes its work wait, and refuses none of it.
TEST_F(ServicesHttpService, OneServersWorkHoldsOnlyItsShareOfTheRemotePool) {
    auto settings = tlsSettings();
    settings.workers = 4;
    settings.remoteWorkers = 4;
    settings.threadsPerCaller = 4;
    settings.ioThreads = 1;
    settings.handshakeDeadline = settings.requestDeadline = settings.idleDeadline = settings.writeDeadline =
        std::chrono::seconds(30);
    settings.turnDeadline = std::chrono::seconds(10);
    HttpService service(settings);
    Gate hanging;
    service.post("/lookup", 64, [&](const HttpRequest& request) -> HttpReply {
        const std::string server(request.body);
        return HttpReply::waitingForRemote(
            [&, server](const HttpRequest& waiting) {
                if (server == "https://hanging.example:443") hanging.pass(waiting);
                return HttpAnswer::json(200, threadName());
            },
            server);
    });
    service.start();
    const auto post = [&](const std::string& from, const std::string& body) {
        auto connection = test::RawConnection::open(service.port(), from, caFile());
        EXPECT_TRUE(connection && connection->write("POST /lookup HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                                    std::to_string(body.size()) + "\r\n\r\n" + body));
        return connection;
    };

    std::vector<std::unique_ptr<test::RawConnection>> held;
    for (const char* from : {"127.0.8.1", "127.0.8.2", "127.0.8.3", "127.0.8.4"})
        held.push_back(post(from, "https://hanging.example:443"));
    ASSERT_TRUE(test::waitUntil([&] { return hanging.waiting == 2; })) << hanging.waiting;
    for (const char* from : {"127.0.8.5", "127.0.8.4"}) {
        const auto start = std::chrono::steady_clock::now();
        const auto answer = post(from, "https://other.example:443")->readAnswers(1).answers.at(0);
        EXPECT_EQ(answer.status, 200) << from;
        EXPECT_EQ(answer.body, "http-remote") << from;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5)) << from;
    }
    EXPECT_EQ(hanging.waiting, 2);

    hanging.open();
    for (const auto& connection : held) {
        const auto answer = connection->readAnswers(1).answers.at(0);
        EXPECT_EQ(answer.status, 200);
        EXPECT_EQ(answer.body, "http-remote");
    }
    EXPECT_EQ(hanging.waiting, 4);
    service.stop();
}

}  // namespace
}  // namespace gw::services
