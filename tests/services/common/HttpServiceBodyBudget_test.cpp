// The budget of queued bytes against callers that hold what it lets them: many addresses that
// state bodies and send nothing, or send most of a body and stall, and start again whenever they
// are answered. A fresh caller's large body is still taken, every time. The service in this
// process, in plain HTTP, with raw connections from addresses of the test's choosing.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <atomic>
#include <chrono>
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

namespace gw::services {
namespace {

using namespace std::chrono_literals;

constexpr std::size_t KiB = 1024;
constexpr std::size_t MiB = 1024 * KiB;

// One of the budget's bodies, with what it was told, and whether bytes of it wait to be read.
struct HeldBody {
    ByteBudget::Body body;
    std::shared_ptr<std::atomic<int>> toldToGo = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<int>> roomCame = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> coming = std::make_shared<std::atomic<bool>>(false);
};

HeldBody openBody(ByteBudget& budget, const std::string& caller, std::size_t stated) {
    HeldBody made;
    made.body = budget.open(
        caller, stated, [told = made.toldToGo] { ++*told; }, [room = made.roomCame] { ++*room; },
        [coming = made.coming] { return coming->load(); });
    return made;
}

TEST(ServicesByteBudget, BodiesThatStoppedComingGiveWayTheLongestStalledFirst) {
    ByteBudget budget(100, 60, 0ms);
    HeldBody a = openBody(budget, "a", 30);
    HeldBody b = openBody(budget, "b", 30);
    HeldBody c = openBody(budget, "c", 30);
    // A stated body that sends nothing holds nothing.
    HeldBody unsent = openBody(budget, "e", 50);
    ASSERT_EQ(unsent.body.grow(0), ByteBudget::Growth::taken);
    // "b" came first: it has stalled the longest. "c" has bytes waiting to be read.
    ASSERT_EQ(b.body.grow(30), ByteBudget::Growth::taken);
    ASSERT_EQ(a.body.grow(30), ByteBudget::Growth::taken);
    ASSERT_EQ(c.body.grow(30), ByteBudget::Growth::taken);
    *c.coming = true;
    EXPECT_EQ(budget.used(), 90u);

    // "d" begins only with room for all it states: its bytes wait while "b" gives way, and are
    // counted once "b" has given its bytes back.
    HeldBody d = openBody(budget, "d", 20);
    EXPECT_EQ(d.body.grow(5), ByteBudget::Growth::waiting);
    EXPECT_EQ(*b.toldToGo, 1);
    EXPECT_EQ(*a.toldToGo + *c.toldToGo, 0);
    EXPECT_EQ(b.body.grow(30), ByteBudget::Growth::gone);
    EXPECT_EQ(*d.roomCame, 0);
    b.body = {};
    EXPECT_EQ(*d.roomCame, 1);
    EXPECT_EQ(d.body.grow(5), ByteBudget::Growth::taken);
    EXPECT_EQ(budget.used(), 65u);
    // The room for the rest of it is kept while it comes: another body that states more than is
    // left beside it waits.
    *d.coming = true;
    HeldBody f = openBody(budget, "f", 25);
    EXPECT_EQ(f.body.grow(1), ByteBudget::Growth::waiting);
    EXPECT_EQ(d.body.grow(20), ByteBudget::Growth::taken);

    // A caller's part is its own: beyond it a body is refused, and nobody gives way for it.
    HeldBody second = openBody(budget, "a", 40);
    EXPECT_EQ(second.body.grow(31), ByteBudget::Growth::refused);
    EXPECT_EQ(*a.toldToGo + *c.toldToGo, 0);
}

TEST(ServicesByteBudget, ABodyAtWorkOrComingNeverGivesWay) {
    ByteBudget budget(100, 100, 0ms);
    HeldBody working = openBody(budget, "a", 60);
    ASSERT_EQ(working.body.grow(60), ByteBudget::Growth::taken);
    working.body.settle();
    HeldBody coming = openBody(budget, "b", 30);
    *coming.coming = true;
    ASSERT_EQ(coming.body.grow(1), ByteBudget::Growth::taken);
    // Nothing holds bytes that could go: the new body waits, and the others stay.
    HeldBody late = openBody(budget, "c", 30);
    EXPECT_EQ(late.body.grow(1), ByteBudget::Growth::waiting);
    EXPECT_EQ(*working.toldToGo + *coming.toldToGo, 0);
    // Given back, the room is there for it.
    working.body = {};
    EXPECT_EQ(*late.roomCame, 1);
    EXPECT_EQ(late.body.grow(1), ByteBudget::Growth::taken);
    EXPECT_EQ(budget.used(), 2u);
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
    HttpService service(settings());
    std::mutex storedMutex;
    std::vector<std::size_t> stored;
    service.post("/report", reportLimit, [&](const HttpRequest& request) {
        std::lock_guard lock(storedMutex);
        stored.push_back(request.body.size());
        return HttpAnswer::json(200, "{}");
    });
    const int port = service.start();

    // Each address in turn: five connections state the largest body and send none of it, three
    // send 520,000 bytes of it and stall. Two such bodies fill the address's part: the third is
    // refused, after its 100 Continue (unless a body of the address gave way first, to a body of
    // another that the service was still reading).
    std::vector<Holder> holders;
    int refusedBeyondPart = 0;
    for (int address = 1; address <= addresses; ++address) {
        const std::string source = "127.9.0." + std::to_string(address);
        for (int i = 0; i < connectionsEach; ++i) {
            holders.push_back({source, i >= unsentEach, nullptr, nullptr});
            ASSERT_TRUE(holders.back().open(port)) << source << " connection " << i;
        }
        // The first answer any of the three gets, waited for on all three at once.
        int answer = 0;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (!answer && std::chrono::steady_clock::now() < until) {
            std::vector<pollfd> watched;
            for (auto holder = holders.end() - (connectionsEach - unsentEach); holder != holders.end(); ++holder)
                watched.push_back({holder->connection->fd(), POLLIN, 0});
            ::poll(watched.data(), watched.size(), 100);
            for (auto holder = holders.end() - (connectionsEach - unsentEach); holder != holders.end() && !answer;
                 ++holder) {
                answer = holder->heads->final(0ms);
                holder->atItsPart = answer == 503;
            }
        }
        if (answer == 503) ++refusedBeyondPart;
        ASSERT_TRUE(address < 10 || refusedBeyondPart > 0) << "no address was held to its part of the budget";
    }
    EXPECT_GE(refusedBeyondPart, addresses * 3 / 4) << "addresses held to their part of the budget";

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
    for (; round < 5 || (restarts < holders.size() && round < 200); ++round) {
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
    EXPECT_GE(restarts.load(), holders.size()) << "the holders started again";
    std::lock_guard lock(storedMutex);
    EXPECT_EQ(std::count(stored.begin(), stored.end(), report), round);
    holders.clear();
}

}  // namespace
}  // namespace gw::services
