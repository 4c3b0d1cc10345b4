// The budget of queued bytes against callers that hold what it lets them: many addresses that
// state bodies and send nothing, or send most of a body and stall, and start again whenever they
// are answered. A fresh caller's large body is still taken, every time. The service in this
// process, in plain HTTP, with raw connections from addresses of the test's choosing.
#include <gtest/gtest.h>

#include <malloc.h>
#include <poll.h>

#include <algorithm>
#include <atomic>
#include <deque>
#include <chrono>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "services/common/ByteBudget.h"
#include "services/common/HttpService.h"
#include "services/common/ServiceLog.h"
#include "tests/services/common/AnswerHeads.h"
#include "tests/services/common/RawConnection.h"
#include "tests/services/common/TricklingCrowd.h"
#include "tests/support/WaitUntil.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// One of the budget's bodies, with what it was told.
struct HeldBody {
    ByteBudget::Body body;
    std::shared_ptr<std::atomic<int>> toldToGo = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> roomCame = std::make_shared<std::atomic<int>>(0);
};

HeldBody openBody(ByteBudget& budget, const std::string& caller, std::size_t stated) {
    HeldBody made;
    made.body = budget.open(
        caller, stated, [told = made.toldToGo] { ++*told; }, [room = made.roomCame] { ++*room; });
    return made;
}

// A body whose request is at work, and one about to finish at its pace, never give way: a body
// that wants their room waits for it, and has it as they end. A stated body that sends nothing
// holds nothing.
TEST(ServicesByteBudget, ABodyAtWorkOrAboutToFinishNeverGivesWay) {
    auto clock = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
    ByteBudget budget(100 * KiB, 100 * KiB, [clock] { return *clock; });
    HeldBody unsent = openBody(budget, "a", 50 * KiB);
    ASSERT_EQ(unsent.body.grow(0), ByteBudget::Growth::taken);
    HeldBody working = openBody(budget, "a", 60 * KiB);
    ASSERT_EQ(working.body.grow(60 * KiB), ByteBudget::Growth::taken);
    working.body.cameWhole();
    // 30 KiB in a second, stating a kilobyte more.
    HeldBody finishing = openBody(budget, "a", 31 * KiB);
    for (int step = 1; step <= 10; ++step) {
        *clock += 100ms;
        ASSERT_EQ(finishing.body.grow(step * 3 * KiB, step * 3 * KiB, *clock + 10s), ByteBudget::Growth::taken);
    }
    EXPECT_EQ(budget.used(), 90 * KiB);
    HeldBody late = openBody(budget, "b", 30 * KiB);
    EXPECT_EQ(late.body.grow(10 * KiB, 10 * KiB, *clock + 10s), ByteBudget::Growth::waiting);
    late.body.lookAgain();
    EXPECT_EQ(*working.toldToGo + *finishing.toldToGo + *unsent.toldToGo, 0);
    EXPECT_EQ(*late.roomCame, 0);
    // The one about to finish ends.
    ASSERT_EQ(finishing.body.grow(31 * KiB, 31 * KiB, *clock + 10s), ByteBudget::Growth::taken);
    finishing.body.cameWhole();
    finishing.body = {};
    EXPECT_EQ(*late.roomCame, 1);
    EXPECT_EQ(late.body.grow(10 * KiB, 10 * KiB, *clock + 10s), ByteBudget::Growth::taken);
    EXPECT_EQ(budget.used(), 70 * KiB);
}

// One caller's bodies that have barely begun: the room kept for the rest of each counts in its
// part, so its part (an eighth of the budget) fills, not the budget, and its other bodies wait for
// room in its part.
TEST(ServicesByteBudget, PromisedRoomCountsAgainstTheCallersShare) {
    ByteBudget budget(8 * MiB);
    std::vector<HeldBody> crowd;
    int begun = 0;
    int waiting = 0;
    for (int i = 0; i < 16; ++i) {
        crowd.push_back(openBody(budget, "crowd", 512 * KiB));
        const auto growth = crowd.back().body.grow(41);
        begun += growth == ByteBudget::Growth::taken;
        waiting += growth == ByteBudget::Growth::waiting;
    }
    EXPECT_EQ(begun, 2) << "bodies that began within the caller's part of 1 MiB";
    EXPECT_EQ(waiting, 14);
    // Its part holds no room for an answer of its own either, while the budget has plenty.
    EXPECT_FALSE(budget.take("crowd", 32 * KiB));
    const auto answer = budget.take("other", 32 * KiB);
    EXPECT_TRUE(answer);

    // Others' bodies begin at once, up to their own parts.
    HeldBody fresh = openBody(budget, "fresh", 400 * KiB);
    EXPECT_EQ(fresh.body.grow(16 * KiB), ByteBudget::Growth::taken);
    HeldBody freshSecond = openBody(budget, "fresh", 400 * KiB);
    EXPECT_EQ(freshSecond.body.grow(1), ByteBudget::Growth::taken);
    HeldBody freshThird = openBody(budget, "fresh", 400 * KiB);
    EXPECT_EQ(freshThird.body.grow(1), ByteBudget::Growth::waiting);
    EXPECT_EQ(budget.used(), 41u + 41u + 32 * KiB + 16 * KiB + 1u);
    for (const HeldBody& held : crowd) EXPECT_EQ(*held.toldToGo + *held.roomCame, 0);

    // A body that ends gives its room back to its caller's part: the crowd's next body begins.
    const auto ended =
        std::find_if(crowd.begin(), crowd.end(), [](const HeldBody& held) { return held.body.bytes() > 0; });
    ASSERT_NE(ended, crowd.end());
    const auto next =
        std::find_if(ended + 1, crowd.end(), [](const HeldBody& held) { return held.body.bytes() == 0; });
    ASSERT_NE(next, crowd.end());
    const auto nextRoom = next->roomCame;
    crowd.erase(ended);
    EXPECT_EQ(*nextRoom, 1);
    int served = 0;
    for (const HeldBody& held : crowd) served += *held.roomCame;
    EXPECT_EQ(served, 1);
    EXPECT_EQ(*freshThird.roomCame, 0);
}

// A body that waits for room in its caller's part is refused once the bytes that came of it have no
// room there beside the bytes its caller's other bodies hold.
TEST(ServicesByteBudget, AWaitingBodyIsRefusedOnceItsCallersBytesFillItsPart) {
    ByteBudget budget(100, 50);
    HeldBody first = openBody(budget, "a", 40);
    ASSERT_EQ(first.body.grow(5), ByteBudget::Growth::taken);
    HeldBody second = openBody(budget, "a", 40);
    EXPECT_EQ(second.body.grow(15), ByteBudget::Growth::waiting);
    second.body.lookAgain();
    EXPECT_EQ(*second.roomCame, 0);
    // The first body's bytes come: 40 of the part's 50 are bytes, and the second's 15 do not fit.
    ASSERT_EQ(first.body.grow(40), ByteBudget::Growth::taken);
    EXPECT_EQ(*second.roomCame, 1);
    EXPECT_EQ(second.body.grow(15), ByteBudget::Growth::refused);
    EXPECT_EQ(budget.used(), 40u);
}

// Bodies wait while bodies at work hold the room; as one ends, the waiting bodies are served by
// caller, the caller holding least first (whoever asked first).
TEST(ServicesByteBudget, WaitingBodiesAreServedToTheCallerHoldingLeastFirst) {
    ByteBudget budget(100, 60);
    HeldBody atWork = openBody(budget, "crowd", 30);
    ASSERT_EQ(atWork.body.grow(30), ByteBudget::Growth::taken);
    atWork.body.cameWhole();
    const auto answer = budget.take("small", 10);
    ASSERT_TRUE(answer);
    HeldBody filler = openBody(budget, "filler", 60);
    ASSERT_EQ(filler.body.grow(60), ByteBudget::Growth::taken);
    filler.body.cameWhole();

    // The crowd (holding 30) asks first, a fresh caller (holding nothing) next, then a caller
    // holding 10.
    HeldBody crowd = openBody(budget, "crowd", 25);
    HeldBody fresh = openBody(budget, "fresh", 25);
    HeldBody small = openBody(budget, "small", 25);
    for (HeldBody* waiting : {&crowd, &fresh, &small})
        EXPECT_EQ(waiting->body.grow(1), ByteBudget::Growth::waiting);
    EXPECT_EQ(*atWork.toldToGo + *filler.toldToGo, 0);

    // 60 come free: room for two of the three.
    filler.body = {};
    EXPECT_EQ(*fresh.roomCame, 1);
    EXPECT_EQ(*small.roomCame, 1);
    EXPECT_EQ(*crowd.roomCame, 0);
    // The crowd's turn comes once a body ends.
    fresh.body = {};
    EXPECT_EQ(*crowd.roomCame, 1);
    EXPECT_EQ(crowd.body.grow(25), ByteBudget::Growth::taken);
}

// Plain HTTP (the bodies' bytes cost the test little), a problem report's route and its limit, a
// budget of 8 MiB (1 MiB for each caller) and 8 connections per caller: 100 addresses hold many
// times the budget between them.
class ServicesHttpService : public ::testing::Test {
protected:
    void SetUp() override {
        test::raiseOpenFileLimit();
        ServiceLog::setSink([](std::string_view) {});  // a line per refusal says nothing here
    }
    void TearDown() override { ServiceLog::setSink({}); }

    static HttpService::Settings settings() {
        HttpService::Settings settings;
        settings.workers = 4;
        settings.queuedBytes = 8 * MiB;
        settings.connectionsPerCaller = 8;
        settings.requestDeadline = 5s;
        settings.stopDeadline = 1s;
        return settings;
    }
};

constexpr std::size_t reportLimit = 512 * KiB;
constexpr std::size_t stalledAt = 520'000;  // of a stated 524,288
constexpr int addresses = 100;
constexpr int connectionsEach = 8;
constexpr int unsentEach = 5;  // the rest send most of their body and stall

std::string statedReport(std::size_t length) {
    return "POST /report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " + std::to_string(length) +
           "\r\nExpect: 100-continue\r\n\r\n";
}

// One connection that holds what it can: it states the largest body and, once told to go on,
// sends nothing more or most of it.
struct Holder {
    std::string source;
    bool sends = false;
    std::unique_ptr<test::RawConnection> connection;
    std::unique_ptr<test::AnswerHeads> heads;
    bool atItsPart = false;  // refused beyond its caller's part: it does not start again
    std::atomic<bool> answeredOnce{false};

    // False when the service would not let it in (its address is at its cap while connections it
    // left still linger), or refused it before the 100 Continue.
    bool open(int port) {
        heads.reset();
        connection = test::RawConnection::open(port, source, std::nullopt, true, 10s);
        if (!connection || !connection->write(statedReport(reportLimit))) return false;
        heads = std::make_unique<test::AnswerHeads>(*connection);
        if (heads->next(10s) != 100) return false;
        return !sends || connection->write(std::string(stalledAt, 'x'));
    }
    // It was answered (408 past its deadline or when it gave way, 503 beyond its caller's part),
    // or closed.
    bool ended() const {
        if (!connection) return true;
        pollfd watched{connection->fd(), POLLIN | POLLRDHUP, 0};
        return ::poll(&watched, 1, 0) > 0;
    }
    // Starts again after a 408 (or a close), not after a 503: its caller holds its part.
    bool again(int port) {
        if (atItsPart || !ended()) return false;
        answeredOnce = true;
        if (connection && heads->final(0ms) == 503) {
            atItsPart = true;
            connection.reset();
            return false;
        }
        if (!open(port)) connection.reset();
        return true;
    }
};

TEST_F(ServicesHttpService, AFreshCallersLargeBodyIsTakenWhateverOthersHold) {
    auto held = settings();
    // A body's deadline grows by a second for every 4 KiB that come: a body that stalls after a
    // read meets its deadline within seconds, and the holders come back as many times.
    held.bodyFloorRate = 4 * KiB;
    HttpService service(held);
    std::mutex storedMutex;
    std::vector<std::size_t> stored;
    service.post("/report", reportLimit, [&](const HttpRequest& request) {
        std::lock_guard lock(storedMutex);
        stored.push_back(request.body.size());
        return HttpAnswer::json(200, "{}");
    });
    const int port = service.start();

    // Each address in turn: five connections state the largest body and send none of it, three
    // send 520,000 bytes of it and stall. Together they want many times the budget: as more come,
    // the bodies of the addresses holding the most give way to those of addresses holding less.
    std::deque<Holder> holders;  // in place: each is watched from a thread of the attack
    for (int address = 1; address <= addresses; ++address) {
        const std::string source = "127.9.0." + std::to_string(address);
        for (int i = 0; i < connectionsEach; ++i) {
            holders.emplace_back();
            holders.back().source = source;
            holders.back().sends = i >= unsentEach;
            ASSERT_TRUE(holders.back().open(port)) << source << " connection " << i;
        }
    }
    const auto answered = [&] {
        return std::count_if(holders.begin(), holders.end(), [](const Holder& holder) { return holder.ended(); });
    };
    ASSERT_TRUE(test::waitUntil([&] { return answered() >= addresses; }, 60s)) << answered() << " answered";

    // From now on every holder starts again as soon as it is answered 408 (its deadline passed, or
    // it gave way), as long as the test runs.
    std::atomic<bool> attacking{true};
    std::atomic<std::size_t> restarts{0};
    std::vector<std::thread> attackers;
    constexpr int threads = 4;
    for (int t = 0; t < threads; ++t) {
        attackers.emplace_back([&, t] {
            while (attacking) {
                std::vector<pollfd> watched;
                std::vector<Holder*> watching;
                for (std::size_t i = t; i < holders.size(); i += threads) {
                    Holder& holder = holders[i];
                    if (holder.again(port)) ++restarts;
                    if (!holder.connection) continue;
                    watched.push_back({holder.connection->fd(), POLLIN | POLLRDHUP, 0});
                    watching.push_back(&holder);
                }
                // Until one of them is answered (or a while, for those that could not start again).
                ::poll(watched.data(), watched.size(), 100);
            }
        });
    }

    // A fresh caller's 400 KiB report, over and over until the holders have started again (each
    // stated body meets its deadline) and five times at least: each is let go on, and taken.
    constexpr std::size_t report = 400 * KiB;
    int refusedAfterContinue = 0;
    int round = 0;
    const auto enough = std::chrono::steady_clock::now() + 60s;
    const auto everyOneAnswered = [&] {
        return std::all_of(holders.begin(), holders.end(), [](const Holder& holder) { return holder.answeredOnce.load(); });
    };
    for (; round < 5 || (!everyOneAnswered() && std::chrono::steady_clock::now() < enough); ++round) {
        const auto fresh = test::RawConnection::open(port, "127.10.0.1", std::nullopt, true, 10s);
        ASSERT_TRUE(fresh && fresh->write(statedReport(report)));
        test::AnswerHeads heads(*fresh);
        ASSERT_EQ(heads.next(10s), 100) << "round " << round;
        ASSERT_TRUE(fresh->write(std::string(report, 'r')));
        const int status = heads.final(10s);
        if (status != 200) ++refusedAfterContinue;
        EXPECT_EQ(status, 200) << "round " << round;
    }
    attacking = false;
    for (auto& attacker : attackers) attacker.join();
    EXPECT_EQ(refusedAfterContinue, 0);
    EXPECT_TRUE(everyOneAnswered()) << "the holders were answered, and started again";
    std::lock_guard lock(storedMutex);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), report), round);
    holders.clear();
}

// A large body takes no more memory than it states (the budget counts what it takes): read as it
// comes, its string grows, but never past its length. The handler asks the allocator how large
// the body's block is.
TEST_F(ServicesHttpService, ALargeBodyTakesNoMoreMemoryThanItStates) {
    HttpService service(settings());
    std::atomic<std::size_t> block{0};
    service.post("/report", reportLimit, [&](const HttpRequest& request) {
        block = ::malloc_usable_size(const_cast<char*>(request.body.data()));
        return HttpAnswer::json(200, "{}");
    });
    const int port = service.start();
    // Just past a power of two (where a string that doubles would take twice as much), between
    // two, and the largest.
    for (const std::size_t size : {std::size_t{256 * KiB + 1}, std::size_t{400 * KiB}, reportLimit}) {
        SCOPED_TRACE(size);
        const auto caller = test::RawConnection::open(port, "127.9.0.1", std::nullopt, true, 10s);
        ASSERT_TRUE(caller);
        ASSERT_TRUE(caller->write("POST /report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                  std::to_string(size) + "\r\n\r\n"));
        // In pieces, as a caller on a slower link sends it.
        for (std::size_t sent = 0; sent < size; sent += 10'000)
            ASSERT_TRUE(caller->write(std::string(std::min<std::size_t>(10'000, size - sent), 'b')));
        test::AnswerHeads heads(*caller);
        ASSERT_EQ(heads.final(10s), 200);
        EXPECT_GE(block.load(), size);
        EXPECT_LE(block.load(), size + 8 * KiB);
    }
}

// 2 and 10 addresses, 64 trickling connections each, whose parts together hold the whole budget:
// fresh callers' reports, each stored within a second all the while. A report that waited behind
// the crowd would wait for a trickling body's deadline (10 s). Under the sanitizers, time is
// theirs as much as the service's, and a busy machine's too: there each report is stored within
// 4 s, still well before that.
TEST_F(ServicesHttpService, TricklingBodiesGiveWayToOthers) {
#if defined(__SANITIZE_ADDRESS__)
    constexpr auto bound = 4s;
#else
    constexpr auto bound = 1s;
#endif
    for (const int addressesTrickling : {2, 10}) {
        SCOPED_TRACE(std::to_string(addressesTrickling) + " addresses trickling");
        HttpService::Settings trickled = settings();
        trickled.connectionsPerCaller = 64;
        trickled.requestDeadline = 10s;
        // Each address's part holds room for whole bodies, and the parts together are the whole
        // budget: the crowd's first bodies fill it.
        const std::size_t bodiesEach = std::max<std::size_t>(1, 16 / static_cast<std::size_t>(addressesTrickling));
        trickled.queuedBytesPerCaller = bodiesEach * reportLimit;
        trickled.queuedBytes = trickled.queuedBytesPerCaller * static_cast<std::size_t>(addressesTrickling);
        HttpService service(trickled);
        std::mutex storedMutex;
        std::vector<std::size_t> stored;
        service.post("/report", reportLimit, [&](const HttpRequest& request) {
            std::lock_guard lock(storedMutex);
            stored.push_back(request.body.size());
            return HttpAnswer::json(200, "{}");
        });
        const int port = service.start();

        const auto began = std::chrono::steady_clock::now();
        test::TricklingCrowd crowd(port, addressesTrickling, 64);
        // Half a second of trickling: the crowd's bodies have begun and hold what they can.
        const auto warming = std::chrono::steady_clock::now() + 30s;
        while (crowd.rounds() < 10 && std::chrono::steady_clock::now() < warming)
            std::this_thread::sleep_for(10ms);
        ASSERT_GE(crowd.rounds(), 10);

        // Fresh callers' reports, one after another, for longer than a request's deadline and
        // until every trickling connection has been answered (each body met its deadline at
        // least, or gave way, and the crowd came back meanwhile).
        int round = 0;
        int late = 0;
        std::chrono::steady_clock::duration slowest{};
        const auto enough = std::chrono::steady_clock::now() + 6 * trickled.requestDeadline;
        const auto going = [&] {
            const auto now = std::chrono::steady_clock::now();
            return now < began + trickled.requestDeadline ||
                   (crowd.answered() < static_cast<int>(crowd.connections()) && now < enough);
        };
        for (; round < 12 || going(); ++round) {
            const std::size_t size = round % 3 == 2 ? 42'000 : 400 * KiB;
            const std::string source =
                "127.14." + std::to_string(round / 250) + "." + std::to_string(round % 250 + 1);
            const auto start = std::chrono::steady_clock::now();
            const auto fresh = test::RawConnection::open(port, source, std::nullopt, true, 10s);
            ASSERT_TRUE(fresh);
            ASSERT_TRUE(fresh->write("POST /report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                                     std::to_string(size) + "\r\n\r\n" + std::string(size, 'r')));
            test::AnswerHeads heads(*fresh);
            const int status = heads.final(10s);
            const auto took = std::chrono::steady_clock::now() - start;
            slowest = std::max(slowest, took);
            EXPECT_EQ(status, 200) << "round " << round;
            if (took >= bound) ++late;
        }
        crowd.stop();
        const auto slowestMs = std::chrono::duration_cast<std::chrono::milliseconds>(slowest).count();
        std::cout << addressesTrickling << " addresses trickling: " << round
                  << " reports, the slowest stored in " << slowestMs << " ms\n";
        EXPECT_EQ(late, 0) << "of " << round << " reports; the slowest took " << slowestMs << " ms";
        EXPECT_EQ(crowd.answered(), static_cast<int>(crowd.connections()))
            << "every trickling body was answered";
        std::lock_guard lock(storedMutex);
        EXPECT_EQ(
            std::count_if(stored.begin(), stored.end(), [](std::size_t size) { return size != reportLimit; }),
            round);
    }
}

}  // namespace
}  // namespace gw::services
