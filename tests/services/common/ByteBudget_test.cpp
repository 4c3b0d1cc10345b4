// The budget's room by what a body can use: kept only for what it can bring before its deadline at
// its pace, and under pressure given up by the slowest of the bodies still coming. Time is the
// test's.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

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
        caller, stated, [told = made.toldToGo] { ++*told; }, [room = made.roomCame] { ++*room; },
        [] { return false; });
    return made;
}

struct TestClock {
    std::shared_ptr<Clock::time_point> now = std::make_shared<Clock::time_point>(Clock::now());
    BodyPace pace() const {
        BodyPace judged;
        judged.now = [now = now] { return *now; };
        return judged;
    }
};

// A body stating 512 KiB whose bytes come at a pace, with 10 s left before its deadline: the room
// kept beside what it holds is what it can bring in those 10 s at its pace (or the rest of it,
// when that is less), so another body stating 600 KiB begins beside a slow one and waits beside a
// fast one.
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
        ByteBudget budget(1024 * KiB, 1024 * KiB, clock.pace());
        HeldBody paced = openBody(budget, "paced", 512 * KiB);
        std::size_t came = 0;
        for (int step = 0; step < 80; ++step) {
            came += pace.perStep;
            ASSERT_EQ(paced.body.grow(came, came, *clock.now + 10s), ByteBudget::Growth::taken) << "step " << step;
            *clock.now += 50ms;
        }
        HeldBody other = openBody(budget, "other", 600 * KiB);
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

// Bodies that hold much and still come, just above the floor, with the budget full: a body that
// asks for room takes that of the slowest of them, when at their pace they could not end within a
// few seconds; bodies about to end never give way, and the body asking waits for them.
TEST(ServicesByteBudget, UnderPressureTheSlowestBodyStillComingGivesWayFirst) {
    const struct {
        const char* name;
        std::size_t stated;
        bool slowestGoes;
    } rows[] = {
        {"far from their end", 512 * KiB, true},
        {"about to end", 64 * KiB + 11 * KiB, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TestClock clock;
        ByteBudget budget(1200 * KiB, 1200 * KiB, clock.pace());
        HeldBody slow = openBody(budget, "slow", row.stated);
        HeldBody slower = openBody(budget, "slower", row.stated);
        std::size_t cameSlow = 64 * KiB;
        std::size_t cameSlower = 64 * KiB;
        ASSERT_EQ(slow.body.grow(cameSlow, cameSlow, *clock.now + 10s), ByteBudget::Growth::taken);
        ASSERT_EQ(slower.body.grow(cameSlower, cameSlower, *clock.now + 10s), ByteBudget::Growth::taken);
        // 8 s of 64 and 56 bytes every 50 ms: 1.28 and 1.12 KB/s, above the floor of 1 KiB/s.
        for (int step = 0; step < 160; ++step) {
            *clock.now += 50ms;
            cameSlow += 64;
            cameSlower += 56;
            ASSERT_EQ(slow.body.grow(cameSlow, cameSlow, *clock.now + 10s), ByteBudget::Growth::taken);
            ASSERT_EQ(slower.body.grow(cameSlower, cameSlower, *clock.now + 10s), ByteBudget::Growth::taken);
        }
        HeldBody asking = openBody(budget, "asking", 1100 * KiB);
        EXPECT_EQ(asking.body.grow(1), ByteBudget::Growth::waiting);
        EXPECT_EQ(*slower.toldToGo, row.slowestGoes ? 1 : 0);
        EXPECT_EQ(*slow.toldToGo, 0);
        if (row.slowestGoes) {
            slower.body = {};
            EXPECT_EQ(*asking.roomCame, 1);
        } else {
            // The one about to end ends: the room is there.
            cameSlower = row.stated;
            ASSERT_EQ(slower.body.grow(cameSlower, cameSlower, *clock.now + 10s), ByteBudget::Growth::taken);
            slower.body.settle();
            slower.body = {};
            EXPECT_EQ(*asking.roomCame, 1);
        }
    }
}

}  // namespace
}  // namespace gw::services
