// The budget's room shared by caller: kept for a body only for what it can bring before its
// deadline at its pace, and when room is wanted, given up by the caller holding the most, its body
// earning least first (its promise first, then the body itself), never by a body about to finish
// or at work, and never to a caller that would then hold as much. Time is the test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>
#include <algorithm>

#include "services/common/ByteBudget.h"

namespace gw::services {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t KiB = 1024;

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

struct TestClock {
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
    std::function<Clock::time_point()> read() const {
        return [now = now] { return *now; };
    }
};

// A body stating 512 KiB whose bytes come at a pace, with 10 s left before its deadline: the room
// kept beside what it holds is what it can bring in those 10 s at its pace (or the rest of it,
// when that is less), so another body of its caller stating 600 KiB begins beside a slow one and
// waits beside a fast one (a caller's own bodies never take each other's room).
TEST(ServicesByteBudget, RoomIsKeptOnlyForWhatABodyCanBringBeforeItsDeadline) {
    const struct {
        const char* name;
        std::size_t perStep;  // every 50 ms, for 4 s
        bool roomForAnother;
    } paces[] = {
        {"64 bytes every 50 ms (1.28 KB/s)", 64, true},
        {"1 KiB every 50 ms (20 KiB/s)", 1 * KiB, true},
        {"4 KiB every 50 ms (80 KiB/s)", 4 * KiB, false},
    };
    for (const auto& pace : paces) {
        SCOPED_TRACE(pace.name);
        TestClock clock;
        ByteBudget budget(1024 * KiB, 1024 * KiB, clock.read());
        HeldBody paced = openBody(budget, "paced", 512 * KiB);
        std::size_t came = 0;
        for (int step = 0; step < 80; ++step) {
            came += pace.perStep;
            ASSERT_EQ(paced.body.grow(came, came, *clock.now + 10s), ByteBudget::Growth::taken) << "step " << step;
            *clock.now += 50ms;
        }
        HeldBody other = openBody(budget, "paced", 600 * KiB);
        EXPECT_EQ(other.body.grow(1), pace.roomForAnother ? ByteBudget::Growth::taken : ByteBudget::Growth::waiting);
        // The body goes on at its pace: it asks for more room as it needs it, and has it while
        // there is some.
        came += pace.perStep;
        if (pace.roomForAnother) {
            EXPECT_EQ(paced.body.grow(came, came, *clock.now + 10s), ByteBudget::Growth::taken);
        }
        EXPECT_EQ(*paced.toldToGo, 0);
    }
}

// A full budget: a crowd's caller holds 400 KiB in four bodies, a lone caller 50 KiB in one body
// coming slower than any of the crowd's, and a fresh caller asks for 200 KiB. Of the crowd (the
// caller holding the most), the body that earns least is told to go, and the fresh body's bytes
// are counted once it has given its own back; never the lone caller's, however slow, nor a body
// about to finish or at work. The crowd's own body waits, and so does a body whose caller would
// then hold more than the crowd, unless it is about to finish (its room comes back within
// moments): nobody gives way to them.
TEST(ServicesByteBudget, TheCallerHoldingTheMostGivesWayItsBodyEarningLeastFirst) {
    struct Crowd {
        std::size_t rate;  // bytes a second over the last 3 s
        std::chrono::milliseconds quiet{0};  // then nothing for this long
        bool aboutToFinish = false;          // what it states ends a kilobyte after what came
        bool whole = false;
    };
    const struct {
        const char* name;
        Crowd crowd[4];
        const char* asking;  // the caller that asks
        std::size_t asks;
        std::vector<int> goes;  // which of the crowd's bodies are told to go
        bool aboutToFinish = false;  // the asking body: its caller sent all but 10 KiB of it
    } cases[] = {
        {"the crowd's slowest, not the lone caller coming slower", {{2'400}, {2'000}, {2'200}, {2'600}}, "fresh",
         200 * KiB, {1}},
        {"the crowd's quiet longest", {{2'000, 500ms}, {2'000, 2s}, {2'000, 1s}, {2'000}}, "fresh", 200 * KiB, {1}},
        {"not the crowd's body about to finish", {{2'400}, {2'000, 0ms, true}, {2'200}, {2'600}}, "fresh", 200 * KiB,
         {2}},
        {"not the crowd's body at work", {{2'400}, {2'000, 0ms, false, true}, {2'200}, {2'600}}, "fresh", 200 * KiB,
         {2}},
        {"to the lone caller, holding less than the crowd", {{2'400}, {2'000}, {2'200}, {2'600}}, "lone", 200 * KiB,
         {1}},
        {"none to the crowd itself", {{2'400}, {2'000}, {2'200}, {2'600}}, "crowd", 200 * KiB, {}},
        {"none to a caller that would then hold more than the crowd", {{2'400}, {2'000}, {2'200}, {2'600}}, "fresh",
         450 * KiB, {}},
        {"to a body about to finish, whatever its caller would then hold", {{2'400}, {2'000}, {2'200}, {2'600}},
         "fresh", 450 * KiB, {1, 2, 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestClock clock;
        ByteBudget budget(600 * KiB, 600 * KiB, clock.read());
        // Deadlines now: no room is kept for what any of them may bring (promises aside).
        std::vector<HeldBody> crowd;
        std::vector<std::size_t> came(4, 100 * KiB - 3 * 2'600);
        for (const Crowd& body : c.crowd) {
            const std::size_t stated = body.aboutToFinish ? 100 * KiB + KiB : 512 * KiB;
            crowd.push_back(openBody(budget, "crowd", stated));
        }
        HeldBody lone = openBody(budget, "lone", 60 * KiB);
        std::size_t loneCame = 50 * KiB - 3'000;
        const auto start = *clock.now;
        for (int step = 0; step <= 30; ++step) {
            *clock.now = start + step * 100ms;
            for (std::size_t i = 0; i < 4; ++i) {
                if (*clock.now > start + 3s - c.crowd[i].quiet) continue;
                came[i] = 100 * KiB - 3 * 2'600 + step * c.crowd[i].rate / 10;
                ASSERT_EQ(crowd[i].body.grow(came[i], came[i], *clock.now), ByteBudget::Growth::taken);
            }
            loneCame = 50 * KiB - 3'000 + step * 100;  // 1 KB/s
            ASSERT_EQ(lone.body.grow(loneCame, loneCame, *clock.now), ByteBudget::Growth::taken);
        }
        for (std::size_t i = 0; i < 4; ++i) {
            if (c.crowd[i].aboutToFinish) {
                // Its last kilobytes but one came in this last moment.
                came[i] = 100 * KiB;
                ASSERT_EQ(crowd[i].body.grow(came[i], came[i], *clock.now), ByteBudget::Growth::taken);
            }
            if (c.crowd[i].whole) crowd[i].body.cameWhole();
        }

        // Its first byte came two seconds ago; the rest it asks for now, of 4 MiB it states (or
        // 10 KiB more, about to finish).
        HeldBody asking = openBody(budget, c.asking, c.aboutToFinish ? c.asks + 10 * KiB : 4096 * KiB);
        ASSERT_EQ(asking.body.grow(1, 1, *clock.now - 2s), ByteBudget::Growth::taken);
        *clock.now += 2s;
        for (std::size_t i = 0; i < 4; ++i) {
            if (c.crowd[i].aboutToFinish) {
                // It goes on at its pace.
                came[i] += 4'000;
                ASSERT_EQ(crowd[i].body.grow(came[i], came[i], *clock.now), ByteBudget::Growth::taken);
            }
        }
        const std::size_t before = budget.used();
        EXPECT_EQ(asking.body.grow(c.asks, c.asks, *clock.now), ByteBudget::Growth::waiting);
        EXPECT_EQ(*lone.toldToGo, 0);
        for (int i = 0; i < 4; ++i) {
            const bool goes = std::find(c.goes.begin(), c.goes.end(), i) != c.goes.end();
            EXPECT_EQ(*crowd[i].toldToGo, goes ? 1 : 0) << "the crowd's body " << i;
        }
        if (!c.goes.empty()) {
            // Their bytes go back as they end, and are the asking body's.
            std::size_t given = 0;
            for (const int i : c.goes) {
                EXPECT_EQ(crowd[i].body.grow(came[i] + 10, came[i] + 10, *clock.now), ByteBudget::Growth::toldToGo);
                EXPECT_EQ(*asking.roomCame, 0);
                crowd[i].body = {};
                given += came[i];
            }
            EXPECT_EQ(*asking.roomCame, 1);
            EXPECT_EQ(asking.body.grow(c.asks, c.asks, *clock.now), ByteBudget::Growth::taken);
            EXPECT_EQ(budget.used(), before - given + c.asks - 1);
        } else {
            asking.body.lookAgain();
            EXPECT_EQ(*asking.roomCame, 0);
            EXPECT_EQ(budget.used(), before);
        }
    }
}

// Room kept for what bodies can still bring goes back before any body is told to go: of the
// caller holding the most, the body earning least gives back its promise and keeps its bytes; the
// asking body begins at once. The one that gave its promise back asks again as it comes, and waits,
// its caller holding no less than the others.
TEST(ServicesByteBudget, PromisesGoBackBeforeAnyBodyIsToldToGo) {
    TestClock clock;
    ByteBudget budget(1200 * KiB, 1200 * KiB, clock.read());
    HeldBody faster = openBody(budget, "crowd", 512 * KiB);
    HeldBody slower = openBody(budget, "crowd", 512 * KiB);
    std::size_t cameFaster = 0, cameSlower = 0;
    for (int step = 0; step < 30; ++step) {
        *clock.now += 100ms;
        cameFaster += 4'000;
        cameSlower += 3'000;
        // No deadline: room is kept for all each states.
        ASSERT_EQ(faster.body.grow(cameFaster, cameFaster), ByteBudget::Growth::taken);
        ASSERT_EQ(slower.body.grow(cameSlower, cameSlower), ByteBudget::Growth::taken);
    }
    ASSERT_EQ(budget.used(), cameFaster + cameSlower);
    HeldBody fresh = openBody(budget, "fresh", 300 * KiB);
    EXPECT_EQ(fresh.body.grow(200 * KiB, 200 * KiB, *clock.now), ByteBudget::Growth::taken);
    EXPECT_EQ(*faster.toldToGo + *slower.toldToGo, 0);
    EXPECT_EQ(budget.used(), cameFaster + cameSlower + 200 * KiB);
    // The faster one kept its promise and goes on; the slower one asks again, and waits.
    EXPECT_EQ(faster.body.grow(cameFaster + 4'000, cameFaster + 4'000), ByteBudget::Growth::taken);
    EXPECT_EQ(slower.body.grow(cameSlower + 3'000, cameSlower + 3'000), ByteBudget::Growth::waiting);
    // As the fresh body ends, the room is there for it again.
    fresh.body = {};
    EXPECT_EQ(*slower.roomCame, 1);
    EXPECT_EQ(slower.body.grow(cameSlower + 3'000, cameSlower + 3'000), ByteBudget::Growth::taken);
}

}  // namespace
}  // namespace gw::services
