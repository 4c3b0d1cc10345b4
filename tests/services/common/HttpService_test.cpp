#define CPPHTTPLIB_OPENSSL_SUPPORT
#include <httplib.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "services/common/ConfigurationFile.h"
#include "services/common/ConnectionCaps.h"
#include "services/common/Database.h"
#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/HeadOnlyRequest.h"
#include "tests/services/common/HttpServiceFixture.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/ServicesTestFiles.h"
#include "tests/support/TestCertificateAuthority.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

TEST_F(ServicesHttpService, ServesRoutesOverTLSAndLogsOneLineWithoutTheBodyOrCaller) {
    HttpService service(tlsSettings());
    service.post("/echo", 64, [](const HttpRequest& request) {
        return HttpAnswer::json(200, "{\"length\":" + std::to_string(request.body.size()) + "}");
    });
    service.start();
    auto https = client(service);
    const auto answer = https->Post("/echo", "secret-domain.example", "application/json");
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->body, R"({"length":21})");
    const auto health = https->Get("/healthz");
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
    EXPECT_EQ(health->body, R"({"ok":true})");
    service.stop();

    const auto logged = lines();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(" POST /echo 200 "), std::string::npos) << logged[0];
    EXPECT_NE(logged[1].find(" GET /healthz 200 "), std::string::npos) << logged[1];
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("secret-domain"), std::string::npos);
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos);
    }
}

TEST_F(ServicesHttpService, BodiesAreBoundedBeforeTheyAreRead) {
    HttpService service(tlsSettings());
    int calls = 0;
    service.post("/small", 16, [&](const HttpRequest&) {
        ++calls;
        return HttpAnswer::json(200, "{}");
    });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();

    const auto atLimit = client(service)->Post("/small", std::string(16, 'a'), "application/json");
    ASSERT_TRUE(atLimit);
    EXPECT_EQ(atLimit->status, 200);
    const auto over = test::sendHeadOnly(service.port(), folder_.path() / "ca.pem",
                                         "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\n\r\n");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, R"({"status":413})");
    // A chunked body states no length: refused before a chunk is read.
    const auto chunked = test::sendHeadOnly(service.port(), folder_.path() / "ca.pem",
                                            "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    EXPECT_EQ(chunked.status, 411);
    const auto stated = test::sendHeadOnly(service.port(), folder_.path() / "ca.pem",
                                           "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n");
    EXPECT_EQ(stated.status, 413);
    // A client that waits for "100 Continue" is refused before it sends the body.
    const auto waiting = test::sendHeadOnly(
        service.port(), folder_.path() / "ca.pem",
        "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 17\r\nExpect: 100-continue\r\n\r\n");
    EXPECT_EQ(waiting.status, 413);
    const auto unknown = client(service)->Get("/nowhere/secret-domain.example");
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404);
    EXPECT_EQ(unknown->body, R"({"status":404})");
    service.stop();
    EXPECT_EQ(calls, 1);
    for (const auto& line : lines()) EXPECT_EQ(line.find("secret-domain"), std::string::npos) << line;
}

// A prefix route takes GET, POST and DELETE under it; its POST and DELETE bodies are bounded like
// any other, the tail of the path is bounded, and the log names the prefix, never the tail.
TEST_F(ServicesHttpService, PrefixRoutesBoundTheirBodiesAndTails) {
    HttpService service(tlsSettings());
    std::vector<std::string> seen;
    std::mutex seenMutex;
    service.prefix("/v1/jobs/", 24, 32, [&](const HttpRequest& request) {
        std::lock_guard lock(seenMutex);
        seen.push_back(std::string(request.method) + " " + std::string(request.path) + " " + std::string(request.body));
        return HttpAnswer::json(200, "{}");
    });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    auto https = client(service);
    EXPECT_EQ(https->Get("/v1/jobs/secret-job")->status, 200);
    EXPECT_EQ(https->Post("/v1/jobs/secret-job/cancel", "{}", "application/json")->status, 200);
    EXPECT_EQ(https->Delete("/v1/jobs/secret-job", "{\"a\":1}", "application/json")->status, 200);
    // Nothing after the prefix, or a tail over its bound: no route.
    EXPECT_EQ(https->Get("/v1/jobs/")->status, 404);
    EXPECT_EQ(https->Get("/v1/jobs/" + std::string(25, 'a'))->status, 404);
    EXPECT_EQ(https->Get("/v1/jobs/" + std::string(8000, 'a'))->status, 404);
    const auto ca = folder_.path() / "ca.pem";
    for (const std::string& method : {std::string("POST"), std::string("DELETE")}) {
        const auto over = test::sendHeadOnly(service.port(), ca,
                                             method + " /v1/jobs/secret-job HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 33\r\n\r\n");
        EXPECT_EQ(over.status, 413) << method;
        EXPECT_EQ(over.body, R"({"status":413})");
        const auto unstated = test::sendHeadOnly(service.port(), ca,
                                                 method + " /v1/jobs/secret-job HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
        EXPECT_EQ(unstated.status, 411) << method;
    }
    service.stop();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0], "GET /v1/jobs/secret-job ");
    EXPECT_EQ(seen[1], "POST /v1/jobs/secret-job/cancel {}");
    EXPECT_EQ(seen[2], "DELETE /v1/jobs/secret-job {\"a\":1}");
    const auto logged = lines();
    EXPECT_NE(logged[0].find(" GET /v1/jobs/* 200 "), std::string::npos) << logged[0];
    for (const auto& line : logged) EXPECT_EQ(line.find("secret-job"), std::string::npos) << line;
}

TEST_F(ServicesHttpService, HealthFollowsTheHealthFunction) {
    HttpService service(tlsSettings());
    bool healthy = false;
    service.setHealth([&] { return HttpHealth{healthy, healthy ? R"("store":"fine")" : R"("store":"full")"}; });
    service.start();
    const auto sick = client(service)->Get("/healthz");
    EXPECT_EQ(sick->status, 503);
    EXPECT_EQ(sick->body, R"({"ok":false,"store":"full"})");
    healthy = true;
    const auto well = client(service)->Get("/healthz");
    EXPECT_EQ(well->status, 200);
    EXPECT_EQ(well->body, R"({"ok":true,"store":"fine"})");
}

TEST_F(ServicesHttpService, TheProxyHeaderNamesTheCallerOnlyWhenConfigured) {
    for (const bool trusted : {false, true}) {
        HttpService::Settings settings;
        if (trusted) settings.callerHeader = "X-Forwarded-For";
        HttpService service(settings);
        service.get("/who", [](const HttpRequest& request) { return HttpAnswer{200, "text/plain", request.caller, {}}; });
        service.start();
        httplib::Client plain("127.0.0.1", service.port());
        const auto answer = plain.Get("/who", {{"X-Forwarded-For", "198.51.100.7, 203.0.113.9"}});
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->body, trusted ? "203.0.113.9" : "127.0.0.1");
    }
}

TEST_F(ServicesHttpService, AKeyFileReadableByOthersIsRefused) {
    auto settings = tlsSettings();
    ::chmod(settings.tls->privateKey.c_str(), 0644);
    EXPECT_THROW(HttpService{settings}, ConfigurationError);
}

TEST_F(ServicesHttpService, StopFinishesTheRequestInProgress) {
    HttpService service(tlsSettings());
    std::atomic<bool> entered{false};
    service.get("/slow", [&](const HttpRequest&) {
        entered = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        return HttpAnswer::json(200, R"({"done":true})");
    });
    service.start();
    auto https = client(service);
    httplib::Result answer{nullptr, httplib::Error::Unknown};
    std::thread caller([&] { answer = https->Get("/slow"); });
    while (!entered) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    service.stop();
    caller.join();
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->body, R"({"done":true})");
}

// What a caller sends beyond what the route takes is refused before it is read: a header too long
// or with too many fields, a body to a path without a route or to a route that takes none.
TEST_F(ServicesHttpService, HeadersAndBodiesNoRouteTakesAreRefusedUnread) {
    HttpService service(tlsSettings());
    service.get("/page", [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
    service.setErrorBody(
        [](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    std::string manyFields = "GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    for (int i = 0; i < 101; ++i) manyFields += "X-" + std::to_string(i) + ": v\r\n";
    const struct {
        std::string head;
        int status;
    } cases[] = {
        {"GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: " + std::string(17 * 1024, 'a') + "\r\n\r\n", 431},
        {manyFields + "\r\n", 431},
        {"POST /nowhere/secret-domain.example HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: "
         "1073741824\r\n\r\n",
         404},
        {"POST /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 404},
        {"POST /page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n", 404},
        {"GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\n", 413},
        {"GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n", 413},
        {"GET /page HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: ten\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const auto reply = test::sendHeadOnly(service.port(), caFile(), c.head);
        EXPECT_EQ(reply.status, c.status) << c.head.substr(0, 60);
        EXPECT_EQ(reply.body, "{\"status\":" + std::to_string(c.status) + "}");
    }
    service.stop();
    for (const auto& line : lines()) EXPECT_EQ(line.find("secret-domain"), std::string::npos) << line;
}

// One deadline holds for a whole request, however slowly its bytes come; others hold for the TLS
// handshake and for the wait between requests.
TEST_F(ServicesHttpService, EveryWaitHasADeadlineHoweverSlowlyTheBytesCome) {
    auto settings = tlsSettings();
    settings.handshakeDeadline = std::chrono::milliseconds(800);
    settings.requestDeadline = std::chrono::milliseconds(800);
    settings.idleDeadline = std::chrono::milliseconds(800);
    HttpService service(settings);
    service.post("/small", 64, [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
    service.start();
    const std::string hello = test::RawConnection::clientHello();
    const std::string head = "POST /small HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 64\r\n\r\n";
    const struct {
        const char* what;
        bool handshake;
        std::string before;  // sent at once
        std::string drip;    // then a byte every 100 ms
    } cases[] = {
        {"a handshake that trickles in", false, "", hello},
        {"a header that trickles in", true, "", head},
        {"a body that trickles in", true, head, std::string(64, 'a')},
        {"a connection that waits after its answer", true, head + std::string(64, 'a'), ""},
    };
    for (const auto& c : cases) {
        // Every deadline begins after this.
        const auto started = std::chrono::steady_clock::now();
        const auto connection = test::RawConnection::open(service.port(), "127.0.0.1", caFile(), c.handshake);
        ASSERT_TRUE(connection) << c.what;
        if (!c.before.empty()) {
            ASSERT_TRUE(connection->write(c.before)) << c.what;
        }
        std::size_t sent = 0;
        const bool closed = closedWhile(*connection, std::chrono::milliseconds(100), [&] {
            // Each byte comes well within a deadline, but the drip would outlast it many times over.
            if (sent < c.drip.size()) {
                const std::string_view byte(&c.drip[sent++], 1);
                c.handshake ? connection->write(byte) : connection->writeRaw(byte);
            }
        });
        EXPECT_TRUE(closed) << c.what;
        EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(800)) << c.what;
    }
    service.stop();
    const auto logged = lines();
    EXPECT_NE(std::find_if(logged.begin(), logged.end(),
                           [](const std::string& line) {
                               return line.find(" POST /small 408 ") != std::string::npos;
                           }),
              logged.end());
}

TEST_F(ServicesHttpService, ConnectionsBeyondTheCapsAreClosedAsTheyCome) {
    auto settings = tlsSettings();
    settings.connectionLimit = 4;
    settings.connectionsPerCaller = 2;
    settings.threadsPerCaller = 4;
    HttpService service(settings);
    // Each connection has a request under way, so that none gives way at the cap.
    Gate gate;
    service.get("/held", [&](const HttpRequest& request) { return gate.pass(request); });
    service.start();
    const auto open = [&](const char* from) {
        return test::RawConnection::open(service.port(), from, caFile(), true, std::chrono::seconds(10));
    };
    const auto held = [&](const char* from) {
        auto connection = open(from);
        if (connection && !connection->write("GET /held HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")) connection.reset();
        return connection;
    };
    // Each handshake made is a connection the service holds.
    auto first = held("127.0.5.1");
    auto second = held("127.0.5.1");
    ASSERT_TRUE(first && second);
    EXPECT_FALSE(open("127.0.5.1"));  // a third from one address
    auto third = held("127.0.5.2");
    auto fourth = held("127.0.5.2");
    ASSERT_TRUE(third && fourth);
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 4; }));
    EXPECT_FALSE(open("127.0.5.3"));  // a fifth in all
    gate.open();
    for (auto* connection : {&first, &second, &third, &fourth})
        EXPECT_EQ((*connection)->readAnswers(1).answers.at(0).status, 200);
    // A connection that ends makes room.
    first.reset();
    std::unique_ptr<test::RawConnection> fifth;
    EXPECT_TRUE(test::waitUntil([&] { return (fifth = open("127.0.5.3")) != nullptr; }));
    ASSERT_TRUE(fifth->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(fifth->readAnswers(1).answers.at(0).status, 200);
    service.stop();
    std::vector<std::string> refusalLines;
    for (const auto& line : lines()) {
        if (line.find("refused at the caps") != std::string::npos) refusalLines.push_back(line);
        EXPECT_EQ(line.find("127.0.5"), std::string::npos) << line;
    }
    // At most one a minute, counting every refusal.
    ASSERT_EQ(refusalLines.size(), 1u);
    EXPECT_NE(refusalLines[0].find("connections: 2 refused at the caps"), std::string::npos) << refusalLines[0];
}

// A handler's exception is answered with 500, a store error (the store failed or did not answer
// in time) with 503, so that the caller knows to try again; the one log line says what kind of
// error it was (for a store error, the store's message), never what the caller sent.
TEST_F(ServicesHttpService, AHandlersExceptionIsA500AndAStoreErrorA503WhoseLineNamesItsKind) {
    HttpService service(tlsSettings());
    service.post("/store", 64, [](const HttpRequest&) -> HttpAnswer {
        throw DatabaseError("a statement could not be run: disk I/O error");
    });
    service.post("/other", 64, [](const HttpRequest& request) -> HttpAnswer {
        throw std::out_of_range(std::string(request.body));
    });
    service.setErrorBody(
        [](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    auto https = client(service);
    for (const auto& [path, status] : {std::pair{"/store", 503}, std::pair{"/other", 500}}) {
        const auto answer = https->Post(path, "secret-domain.example", "application/json");
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, status);
        EXPECT_EQ(answer->body, "{\"status\":" + std::to_string(status) + "}");
    }
    service.stop();
    const auto logged = lines();
    ASSERT_EQ(logged.size(), 2u);
    EXPECT_NE(logged[0].find(" POST /store 503 "), std::string::npos) << logged[0];
    EXPECT_NE(logged[0].find("gw::services::DatabaseError: a statement could not be run: disk I/O error"),
              std::string::npos)
        << logged[0];
    EXPECT_NE(logged[1].find(" POST /other 500 "), std::string::npos) << logged[1];
    EXPECT_NE(logged[1].find("std::out_of_range"), std::string::npos) << logged[1];
    for (const auto& line : logged) {
        EXPECT_EQ(line.find("secret-domain"), std::string::npos) << line;
        EXPECT_EQ(line.find("127.0.0.1"), std::string::npos) << line;
    }
}

// A status that carries no body is sent without one, whatever body its handler gave, and the
// service goes on.
TEST_F(ServicesHttpService, AStatusWithoutABodyIsSentWithoutOneWhateverTheHandlerGave) {
    HttpService service(tlsSettings());
    service.prefix("/job/", 8, 64, [](const HttpRequest&) { return HttpAnswer::json(204, "{\"gone\":true}"); });
    service.get("/quick", [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
    service.start();
    auto https = client(service);
    const auto gone = https->Get("/job/1");
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->status, 204);
    EXPECT_EQ(gone->body, "");
    const auto quick = https->Get("/quick");
    ASSERT_TRUE(quick);
    EXPECT_EQ(quick->status, 200);
}

// Pipelined requests are answered in order; a refusal that leaves a body unread ends the
// connection, and what came after it is not taken for a request.
TEST_F(ServicesHttpService, APipelinedRefusalEndsTheConnectionInOrder) {
    HttpService service(tlsSettings());
    std::atomic<int> calls{0};
    service.post("/echo", 8, [&](const HttpRequest& request) {
        ++calls;
        return HttpAnswer{200, "text/plain", std::string(request.body), {}};
    });
    service.start();
    const auto connection = test::RawConnection::open(service.port(), "127.0.0.1", caFile());
    ASSERT_TRUE(connection);
    std::string burst;
    for (const char* body : {"one", "two", "three"}) {
        burst +=
            "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(std::strlen(body)) +
            "\r\n\r\n" + body;
    }
    burst +=
        "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 30\r\n\r\nPOST /echo "
        "HTTP/1.1\r\n\r\n1234567";
    burst += "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 4\r\n\r\nlost";
    ASSERT_TRUE(connection->write(burst));
    const auto& answers = connection->readAnswers(5);
    ASSERT_EQ(answers.complete, 4u);
    EXPECT_EQ(answers.answers[0].body, "one");
    EXPECT_EQ(answers.answers[1].body, "two");
    EXPECT_EQ(answers.answers[2].body, "three");
    EXPECT_EQ(answers.answers[3].status, 413);
    EXPECT_TRUE(answers.answers[3].closes);
    service.stop();
    EXPECT_EQ(calls, 3);
}

// A gate that the handlers of a test wait at until it opens, counting those that wait and
// recording the callers in the order they came.
// Work that waits (on the store, say) holds a thread of the pool and its own connection, nothing
// else: with every thread of the pool waiting, the lane still shakes hands and answers what it
// answers at once, /healthz is answered on threads of its own, a caller's work beyond its share of
// the threads waits behind its own, and beyond its requests in flight is refused at once.
TEST_F(ServicesHttpService, WorkThatWaitsHoldsOnlyItsOwnConnection) {
    auto settings = tlsSettings();
    settings.workers = 2;
    settings.threadsPerCaller = 1;
    settings.waitingPerCaller = 2;
    settings.ioThreads = 1;
    // No deadline comes while the test runs: an answer that waited for one would show.
    settings.handshakeDeadline = settings.requestDeadline = settings.idleDeadline = settings.writeDeadline = std::chrono::seconds(30);
    HttpService service(settings);
    Gate gate;
    service.post("/wait", 16, [&](const HttpRequest& request) { return gate.pass(request); });
    // A handler that answers at once when it can, and hands over the work that waits otherwise.
    service.post(
        "/maybe", 16,
        [&](const HttpRequest& request) -> HttpReply {
            if (request.body == "memory") return HttpAnswer::json(200, R"({"from":"memory"})");
            return HttpReply::waiting([&](const HttpRequest& waiting) { return gate.pass(waiting); });
        },
        HttpService::Runs::atOnce);
    service.setHealth([] { return HttpHealth{true, R"("store":"fine")"}; });
    service.setErrorBody([](int status) { return HttpAnswer::json(status, "{\"status\":" + std::to_string(status) + "}"); });
    service.start();
    const auto send = [&](const std::string& from, const std::string& head) {
        auto connection = test::RawConnection::open(service.port(), from, caFile());
        EXPECT_TRUE(connection && connection->write(head));
        return connection;
    };
    const auto post = [&](const std::string& from, const std::string& path, const std::string& body) {
        return send(from, "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body);
    };
    const auto status = [](const std::unique_ptr<test::RawConnection>& connection) {
        return connection->readAnswers(1).answers.at(0).status;
    };
    // A's handler waits on one thread; its next request waits behind it, not on the other thread,
    // where the work B's handler handed over waits.
    auto first = post("127.0.6.1", "/wait", "first");
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 1; }));
    auto second = post("127.0.6.1", "/wait", "second");
    auto third = post("127.0.6.2", "/maybe", "store");
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 2; }));
    // The lane goes on: a handshake, an answer from memory, a refusal, and /healthz.
    EXPECT_EQ(status(post("127.0.6.1", "/maybe", "memory")), 200);
    EXPECT_EQ(status(send("127.0.6.1", "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")), 404);
    const auto health = send("127.0.6.1", "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
    EXPECT_EQ(health->readAnswers(1).answers.at(0).body, R"({"ok":true,"store":"fine"})");
    // A has two requests in flight: its next is refused at once, and its connection stays open for
    // the next request.
    auto refusedConnection = post("127.0.6.1", "/wait", "refused");
    const auto& refused = refusedConnection->readAnswers(1).answers.at(0);
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(refused.body, R"({"status":503})");
    EXPECT_FALSE(refused.closes);
    // C's work waits for a thread.
    auto fourth = post("127.0.6.3", "/wait", "fourth");
    EXPECT_EQ(status(post("127.0.6.3", "/maybe", "memory")), 200);
    EXPECT_EQ(gate.waiting, 2);
    gate.open();
    for (auto* connection : {&first, &second, &third, &fourth}) EXPECT_EQ(status(*connection), 200);
    service.stop();
    auto callers = gate.callers();
    ASSERT_EQ(callers.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(callers.begin(), callers.begin() + 2),
              (std::vector<std::string>{"127.0.6.1", "127.0.6.2"}));
    std::sort(callers.begin() + 2, callers.end());
    EXPECT_EQ(std::vector<std::string>(callers.begin() + 2, callers.end()),
              (std::vector<std::string>{"127.0.6.1", "127.0.6.3"}));
    std::size_t refusals = 0;
    for (const auto& line : lines()) refusals += line.find(" POST /wait 503 ") != std::string::npos;
    EXPECT_EQ(refusals, 1u);
}

// The pool takes queued work in turn by caller, not by arrival: a caller's first request goes
// before another caller's next one. Each caller's refusal beyond its requests in flight shows
// that the work before it was counted.
TEST_F(ServicesHttpService, ThePoolTakesEachCallersWorkInTurn) {
    auto settings = tlsSettings();
    settings.workers = 1;
    settings.threadsPerCaller = 1;
    settings.waitingPerCaller = 3;
    HttpService service(settings);
    Gate gate;
    service.post("/wait", 16, [&](const HttpRequest& request) { return gate.pass(request); });
    service.start();
    std::vector<std::unique_ptr<test::RawConnection>> held;
    const auto post = [&](const std::string& from) {
        auto connection = test::RawConnection::open(service.port(), from, caFile());
        EXPECT_TRUE(connection && connection->write("POST /wait HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 2\r\n\r\n{}"));
        return connection;
    };
    held.push_back(post("127.0.6.1"));
    ASSERT_TRUE(test::waitUntil([&] { return gate.waiting == 1; }));
    for (const std::string from : {"127.0.6.1", "127.0.6.2"}) {
        const std::size_t more = from == "127.0.6.1" ? 2 : 3;
        for (std::size_t i = 0; i < more; ++i) held.push_back(post(from));
        EXPECT_EQ(post(from)->readAnswers(1).answers.at(0).status, 503) << from;
    }
    gate.open();
    for (auto& connection : held) EXPECT_EQ(connection->readAnswers(1).answers.at(0).status, 200);
    service.stop();
    EXPECT_EQ(gate.callers(), (std::vector<std::string>{"127.0.6.1", "127.0.6.2", "127.0.6.1", "127.0.6.2",
                                                        "127.0.6.1", "127.0.6.2"}));
}

// Many connections on every lane, with work that now and then waits: never more of it runs at once
// than the pool has threads, and every request is answered on its own connection, in order.
TEST_F(ServicesHttpService, NoMoreWorkRunsAtOnceThanThePoolHasThreads) {
    auto settings = tlsSettings();
    settings.workers = 3;
    settings.ioThreads = 4;
    HttpService service(settings);
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::atomic<int> calls{0};
    service.post("/work", 16, [&](const HttpRequest& request) {
        const int now = ++running;
        for (int seen = most.load(); now > seen && !most.compare_exchange_weak(seen, now);) {
        }
        if (++calls % 7 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        --running;
        return HttpAnswer::json(200, "{\"n\":\"" + std::string(request.body) + "\"}");
    });
    service.start();
    constexpr int connections = 24;
    constexpr int perConnection = 20;
    std::atomic<int> answered{0};
    std::vector<std::thread> callers;
    for (int c = 0; c < connections; ++c) {
        callers.emplace_back([&, c] {
            // A caller each: one caller's share is a single thread here.
            auto connection =
                test::RawConnection::open(service.port(), "127.0.7." + std::to_string(c + 1), caFile());
            ASSERT_TRUE(connection);
            for (int i = 0; i < perConnection; ++i) {
                const std::string body = std::to_string(c) + "-" + std::to_string(i);
                ASSERT_TRUE(connection->write("POST /work HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                              std::to_string(body.size()) + "\r\n\r\n" + body));
                const auto& answers = connection->readAnswers(static_cast<std::size_t>(i) + 1).answers;
                ASSERT_EQ(answers.size(), static_cast<std::size_t>(i) + 1);
                EXPECT_EQ(answers.back().status, 200);
                EXPECT_EQ(answers.back().body, "{\"n\":\"" + body + "\"}");
                ++answered;
            }
        });
    }
    for (auto& caller : callers) caller.join();
    service.stop();
    EXPECT_EQ(answered, connections * perConnection);
    EXPECT_LE(most, 3);
    EXPECT_EQ(running, 0);
}

// The resident memory of this process.
std::size_t residentBytes() {
    std::ifstream statm("/proc/self/statm");
    std::size_t size = 0, resident = 0;
    statm >> size >> resident;
    return resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
}

// Connections that send nothing cost a TLS front no TLS state (the stream, OpenSSL's objects and
// their buffers): a flood of them, each of which would otherwise have the lanes make and zero tens
// of kilobytes, leaves the lanes free for the callers that do send, and the memory where it was.
TEST_F(ServicesHttpService, ConnectionsThatSendNothingCostNoTLSState) {
    constexpr std::size_t flood = 2000;
    auto settings = tlsSettings();
    settings.ioThreads = 1;
    settings.connectionsPerCaller = 50;
    HttpService service(settings);
    service.start();
    // A caller first, so that what every connection shares is made.
    {
        const auto first = test::RawConnection::open(service.port(), "127.0.0.1", caFile());
        ASSERT_TRUE(first && first->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"));
        ASSERT_EQ(first->readAnswers(1).answers.at(0).status, 200);
    }
    const std::size_t before = residentBytes();
    std::vector<std::unique_ptr<test::RawConnection>> idle;
    for (std::size_t i = 0; i < flood; ++i) {
        idle.push_back(test::RawConnection::open(service.port(), "127.0.9." + std::to_string(1 + i / 50), std::nullopt));
        ASSERT_TRUE(idle.back());
    }
    // One more from the first address is over its cap: once the service closes it, it has taken
    // every one before it.
    const auto beyond = test::RawConnection::open(service.port(), "127.0.9.1", std::nullopt);
    ASSERT_TRUE(beyond);
    ASSERT_TRUE(closedWhile(*beyond, std::chrono::milliseconds(20), [] {}));
    const std::size_t after = residentBytes();
    EXPECT_LT(after, before + 16 * 1024 * 1024)
        << flood << " connections took the memory from " << before / 1024 / 1024 << " MiB to " << after / 1024 / 1024
        << " MiB";
    // A caller that sends is served as ever.
    const auto caller = test::RawConnection::open(service.port(), "127.0.11.1", caFile());
    ASSERT_TRUE(caller && caller->write("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    EXPECT_EQ(caller->readAnswers(1).answers.at(0).status, 200);
    service.stop();
}

// The threads of this process and how often each has given up the processor of its own accord.
std::map<std::string, long> voluntarySwitches() {
    std::map<std::string, long> switches;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
                switches[task.path().filename().string()] = std::stol(line.substr(line.find(':') + 1));
    }
    return switches;
}

// A quiet service lets its threads sleep: after its last request none of them wakes more than a few
// times a second, where a watcher polling every few milliseconds would wake hundreds of times.
// Wake-ups cost an idle machine, and a busy one its other work.
TEST_F(ServicesHttpService, AQuietServiceLetsItsThreadsSleep) {
    const auto before = voluntarySwitches();
    HttpService service(tlsSettings());
    service.get("/quick", [](const HttpRequest&) { return HttpAnswer::json(200, "{}"); });
    service.start();
    // A request first, so that its handler's slot has been taken and given back.
    EXPECT_EQ(client(service)->Get("/quick")->status, 200);
    std::map<std::string, long> serving;
    for (const auto& [thread, switches] : voluntarySwitches())
        if (!before.count(thread))
            serving[thread] = switches;
    ASSERT_FALSE(serving.empty());
    const auto quietFrom = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const auto after = voluntarySwitches();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - quietFrom).count();
    for (const auto& [thread, switches] : serving) {
        if (after.count(thread)) {
            EXPECT_LE(static_cast<double>(after.at(thread) - switches), 25 * seconds) << "thread " << thread;
        }
    }
    service.stop();
}

// The caps need a descriptor each: the soft limit on open files is raised for them, and a cap the
// hard limit cannot hold is refused at start with a plain line.
TEST_F(ServicesHttpService, TheOpenFilesLimitIsRaisedForTheCapsOrTheCapsAreRefused) {
    // In a child process of its own: its limits are lowered for the test and cannot go back up.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{512, 2048};
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) ::_exit(10);
        try {
            ConnectionCaps::reserveFiles(4096);
            ::_exit(11);
        } catch (const ConfigurationError& error) {
            if (std::string(error.what()).find("connections.total") == std::string::npos) ::_exit(12);
        }
        ConnectionCaps::reserveFiles(1024);
        ::getrlimit(RLIMIT_NOFILE, &limit);
        const rlim_t needed = 1024 + ConnectionCaps::givingWay + ConnectionCaps::newcomers + ConnectionCaps::accepting +
                               ConnectionCaps::otherFiles;
        ::_exit(limit.rlim_cur == needed && limit.rlim_max == 2048 ? 0 : 13);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace gw::services
