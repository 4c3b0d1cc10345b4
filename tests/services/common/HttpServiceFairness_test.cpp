// Places and body room shared by caller: a crowd paced at any rate holds no place or room from
// others, the caller holding the most gives way first (never a lone slow caller), and a body that
// waited for room and then stopped gives way like any other. Crowds and budgets scaled down from a
// real deployment's in the same shape (a table full of the crowd's connections, a budget many
// times smaller than what the crowd states). The service in this process, in plain HTTP, with raw
// connections from addresses of the test's choosing.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/AnswerHeads.h"
#include "tests/services/common/HttpServiceFixture.h"
#include "tests/services/common/LoopbackSockets.h"
#include "tests/services/common/PacedReports.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/TricklingCrowd.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using test::reportHead;
using test::Reports;

constexpr std::size_t KiB = 1024;

#if defined(__SANITIZE_ADDRESS__)
// Under the sanitizers time is theirs as much as the service's: a bound there is looser, and still
// well short of what a caller that waited behind the crowd waits.
constexpr auto within = 3s;
#else
constexpr auto within = 1s;
#endif

const std::string healthz = "GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string address(const std::string& prefix, int i) {
    return prefix + std::to_string(i / 250) + "." + std::to_string(i % 250 + 1);
}

// How long a fresh caller waits for its answer, from connecting: none when it was not answered
// within 10 s.
std::optional<Clock::duration> askFresh(int port, const std::string& source, const std::string& request) {
    const auto start = Clock::now();
    const auto caller = test::RawConnection::open(port, source, std::nullopt, true, 10s);
    if (!caller || !caller->write(request)) return std::nullopt;
    test::AnswerHeads heads(*caller);
    if (heads.final(10s) != 200) return std::nullopt;
    return Clock::now() - start;
}

std::size_t milliseconds(Clock::duration span) {
    return static_cast<std::size_t>(std::chrono::duration_cast<std::chrono::milliseconds>(span).count());
}

// 8 addresses × 16 bodies, each stating 512 KiB and paced at 512, 900 and 2,000 bytes a second (below
// the floor rate, between it and twice it, and well above), hold every place of a table of 128 and
// want many times a budget of 1 MiB. For 10 s, fresh callers (one every 20 ms or so) are answered,
// 99 in 100 within a second of connecting, and others' 42 KB and 400 KB reports are each stored
// within a second.
TEST_F(ServicesHttpService, ACrowdPacedBetweenAnyTwoRatesHoldsNoPlaceFromOthers) {
    test::raiseOpenFileLimit();
    for (const std::size_t rate : {512u, 900u, 2'000u}) {
        SCOPED_TRACE(std::to_string(rate) + " B/s");
        HttpService::Settings settings;
        settings.workers = 4;
        settings.stopDeadline = 1s;
        settings.connectionLimit = 128;
        settings.queuedBytes = 1024 * KiB;
        settings.queuedBytesPerCaller = 512 * KiB;
        HttpService service(settings);
        Reports reports;
        reports.route(service);
        const int port = service.start();
        test::TricklingCrowd::Pace pace;
        pace.bytesPerSecond = rate;
        pace.addresses = "127.26.0.";
        test::TricklingCrowd crowd(port, 8, 16, pace);
        // A second of it: the crowd holds the table, and its bodies what they may.
        ASSERT_TRUE(test::waitUntil([&] { return crowd.rounds() >= 20; }, 30s));

        const int roundsBefore = crowd.rounds();
        int fresh = 0;
        int freshInTime = 0;
        int sent = 0;
        int late = 0;
        Clock::duration slowestFresh{}, slowestReport{};
        const auto until = Clock::now() + 10s;
        for (int i = 0; Clock::now() < until; ++i) {
            if (i % 4 == 3) {
                // A report, whole at once: 42 KB and 400 KB in turn.
                const std::size_t size = sent % 2 == 0 ? 42'000 : 400 * KiB;
                const auto took = askFresh(port, address("127.27.", sent), reportHead(size) + std::string(size, 'r'));
                ++sent;
                if (!took || *took >= within) ++late;
                slowestReport = std::max(slowestReport, took.value_or(10s));
            } else {
                const auto took = askFresh(port, address("127.28.", fresh), healthz);
                ++fresh;
                if (took && *took < 1s) ++freshInTime;
                slowestFresh = std::max(slowestFresh, took.value_or(10s));
            }
            // Callers come one after another, not as a flood of their own.
            std::this_thread::sleep_for(20ms);
        }
        const int rounds = crowd.rounds() - roundsBefore;
        crowd.stop();
        std::cout << rate << " B/s: " << freshInTime << " of " << fresh << " fresh callers within a second (the slowest "
                  << milliseconds(slowestFresh) << " ms), " << sent - late << " of " << sent
                  << " reports stored within a second (the slowest " << milliseconds(slowestReport) << " ms)\n";
        EXPECT_GE(freshInTime * 100, fresh * 99);
        EXPECT_EQ(late, 0);
        EXPECT_EQ(reports.count(42'000) + reports.count(400 * KiB), static_cast<std::size_t>(sent));
        EXPECT_GE(rounds, 100) << "the crowd kept sending, at least half its pace";
    }
}

// At the overall cap, the caller holding the most connections gives way first, however steadily
// its requests come: of 8 places, one caller's 5 uploads at 2 KB/s make room for 3 newcomers, never
// another caller's 2 connections quiet between requests nor a third's lone upload at 600 B/s. And
// in a budget of 2 MiB that 8 addresses × 8 bodies at 2 KB/s have wanted many times over for ten
// seconds, three lone callers' 24 KB reports at 1 KiB/s, slower than any of the crowd's, are
// stored.
TEST_F(ServicesHttpService, TheCallerHoldingMostGivesWayFirst) {
    test::raiseOpenFileLimit();
    {
        SCOPED_TRACE("places");
        HttpService::Settings settings;
        settings.workers = 4;
        settings.stopDeadline = 1s;
        settings.connectionLimit = 8;
        HttpService service(settings);
        Reports reports;
        reports.route(service);
        const int port = service.start();
        test::TricklingCrowd::Pace steady;
        steady.bytesPerSecond = 2'000;
        steady.addresses = "127.29.0.";
        test::TricklingCrowd many(port, 1, 5, steady);
        std::vector<std::unique_ptr<test::RawConnection>> quiet;
        for (int i = 0; i < 2; ++i) {
            quiet.push_back(test::RawConnection::open(port, "127.29.1.1", std::nullopt, true, 10s));
            ASSERT_TRUE(quiet.back() && quiet.back()->write(healthz));
            ASSERT_EQ(quiet.back()->readAnswers(1).answers.at(0).status, 200);
        }
        test::TricklingCrowd::Pace slow;
        slow.bytesPerSecond = 600;
        slow.addresses = "127.29.2.";
        test::TricklingCrowd lone(port, 1, 1, slow);
        // Two seconds of it: the uploads have come steadily for a while, the quiet ones stayed
        // quiet.
        ASSERT_TRUE(test::waitUntil([&] { return many.rounds() >= 40 && lone.rounds() >= 40; }, 30s));

        std::vector<std::unique_ptr<test::RawConnection>> newcomers;
        for (int i = 0; i < 3; ++i) {
            newcomers.push_back(test::RawConnection::open(port, "127.29.3." + std::to_string(1 + i), std::nullopt, true, 10s));
            ASSERT_TRUE(newcomers.back() && newcomers.back()->write(healthz)) << "newcomer " << i;
            ASSERT_EQ(newcomers.back()->readAnswers(1).answers.at(0).status, 200) << "newcomer " << i;
        }
        EXPECT_TRUE(test::waitUntil([&] { return many.answered() >= 3; }, 10s)) << many.answered();
        EXPECT_EQ(many.answered(), 3);
        EXPECT_EQ(lone.answered(), 0);
        for (const auto& one : quiet) EXPECT_FALSE(one->closedByService());
        many.stop();
        lone.stop();
    }
    {
        SCOPED_TRACE("body room");
        HttpService::Settings settings;
        settings.workers = 4;
        settings.stopDeadline = 1s;
        settings.queuedBytes = 2048 * KiB;
        settings.queuedBytesPerCaller = 1024 * KiB;
        HttpService service(settings);
        Reports reports;
        reports.route(service);
        const int port = service.start();
        test::TricklingCrowd::Pace fast;
        fast.bytesPerSecond = 2'000;
        fast.addresses = "127.29.4.";
        test::TricklingCrowd crowd(port, 8, 8, fast);
        // Ten seconds of it: the crowd's bodies have earned long deadlines, and room for them.
        ASSERT_TRUE(test::waitUntil([&] { return crowd.rounds() >= 200; }, 60s));

        constexpr std::size_t largest = 24'000;
        std::vector<int> statuses(3);
        std::vector<std::thread> lone;
        for (int i = 0; i < 3; ++i) {
            lone.emplace_back([&, i] {
                statuses[i] = test::sendAtPace(port, "127.29.5." + std::to_string(1 + i), largest, KiB);
            });
        }
        for (auto& one : lone) one.join();
        const int answered = crowd.answered();
        crowd.stop();
        for (const int status : statuses) EXPECT_EQ(status, 200);
        EXPECT_EQ(reports.count(largest), 3u);
        std::cout << answered << " of the crowd's " << crowd.connections() << " bodies were answered meanwhile\n";
    }
}

// The bytes that wait in the service's side of a connection, not yet read: what /proc says of the
// socket from `port` to the caller's `callerPort` on loopback.
std::optional<std::size_t> unread(int port, int callerPort) {
    for (const test::LoopbackSocket& socket : test::loopbackSockets())
        if (!socket.listening && socket.localPort == port && socket.remotePort == callerPort) return socket.waiting;
    return std::nullopt;
}

int localPort(int fd) {
    sockaddr_in self{};
    socklen_t size = sizeof self;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &size);
    return ntohs(self.sin_port);
}

// Of 3 places, two are at work and one holds a body that waited for room, then had it, then sent
// nothing more: a fresh caller takes that one's place within seconds of its room coming, as it
// would any quiet connection's, long before the body's deadline (half a minute away).
TEST_F(ServicesHttpService, ABodyThatWaitedThenStoppedGivesWay) {
    HttpService::Settings settings;
    settings.workers = 4;
    settings.threadsPerCaller = 4;
    settings.stopDeadline = 1s;
    settings.ioThreads = 1;  // one lane: its steps run in the order they come
    settings.connectionLimit = 3;
    settings.queuedBytes = 64 * KiB;
    settings.queuedBytesPerCaller = 64 * KiB;
    settings.requestDeadline = 30s;
    HttpService service(settings);
    Gate holdingTheBudget;
    Gate holdingAPlace;
    service.post("/held", 64 * KiB, [&](const HttpRequest& request) { return holdingTheBudget.pass(request); });
    service.get("/hold", [&](const HttpRequest& request) { return holdingAPlace.pass(request); });
    Reports reports;
    reports.route(service);
    const int port = service.start();
    const auto open = [&](const std::string& from) {
        return test::RawConnection::open(port, from, std::nullopt, true, 10s);
    };

    // A body at work holds all but 5 KB of the budget, and another request holds a place.
    auto holder = open("127.30.0.1");
    ASSERT_TRUE(holder && holder->write("POST /held HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 60000\r\n\r\n" +
                                        std::string(60'000, 'h')));
    ASSERT_TRUE(test::waitUntil([&] { return holdingTheBudget.waiting == 1; }));
    auto placeHolder = open("127.30.0.2");
    ASSERT_TRUE(placeHolder && placeHolder->write("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return holdingAPlace.waiting == 1; }));
    // A report states 40 KB and sends its first kilobyte: the service reads it in one step, in
    // which its body asks for room, and waits.
    auto stopped = open("127.30.0.3");
    ASSERT_TRUE(stopped && stopped->write(reportHead(40'000) + std::string(1'000, 's')));
    const int callerPort = localPort(stopped->fd());
    ASSERT_TRUE(test::waitUntil([&] { return unread(port, callerPort) == std::optional<std::size_t>(0); }));

    // The body at work is answered (on the one lane, after that step): the waiting body has its
    // room, and nothing more of it comes. Another request takes the place the first left.
    const auto roomCame = Clock::now();
    holdingTheBudget.open();
    EXPECT_EQ(holder->readAnswers(1).answers.at(0).status, 200);
    holder.reset();
    auto second = open("127.30.0.4");
    ASSERT_TRUE(second && second->write("GET /hold HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"));
    ASSERT_TRUE(test::waitUntil([&] { return holdingAPlace.waiting == 2; }));

    // Fresh callers, one after another: the first answered took the stopped body's place.
    std::optional<Clock::duration> admittedAfter;
    for (int i = 0; !admittedAfter && Clock::now() - roomCame < 20s; ++i) {
        if (askFresh(port, address("127.31.", i), healthz)) admittedAfter = Clock::now() - roomCame;
        else std::this_thread::sleep_for(20ms);  // the next comes a moment after this one was refused
    }
    ASSERT_TRUE(admittedAfter) << "no fresh caller was admitted in 20 s";
    std::cout << "a fresh caller was admitted " << milliseconds(*admittedAfter)
              << " ms after the waiting body had its room\n";
    EXPECT_LT(*admittedAfter, 10s);
    EXPECT_TRUE(closedWhile(*stopped, 20ms, [] {}, 5s));
    EXPECT_FALSE(placeHolder->closedByService());
    holdingAPlace.open();
    service.stop();
}

}  // namespace
}  // namespace gw::services
